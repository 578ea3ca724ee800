#pragma once
// The front end's files, looked up by URL path ("/index.html", "/assets/index-3f2a.js").
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

struct Asset {
  std::string_view mime;
  std::span<const unsigned char> bytes;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<Asset> get(std::string_view path) const = 0;
};

// One file of the asset table generated from the front end's build (uncompressed bytes).
struct EmbeddedAsset {
  std::string_view path;  // begins with "/"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
};

// Defined by the generated asset library linked into the executable.
std::span<const EmbeddedAsset> embedded_assets();

class EmbeddedAssetSource : public AssetSource {
 public:
  explicit EmbeddedAssetSource(std::span<const EmbeddedAsset> table);
  std::optional<Asset> get(std::string_view path) const override;

 private:
  std::map<std::string_view, const EmbeddedAsset*, std::less<>> by_path_;
};

}  // namespace host
