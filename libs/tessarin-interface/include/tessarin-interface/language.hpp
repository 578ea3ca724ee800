#pragma once
// Language tags as the speech-to-text paths read them: an ISO 639-1 code with an optional script,
// region and variants ("en", "zh-Hant-TW", "es-419", "de-DE-1996").
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tessarin_interface {

// The 184 ISO 639-1 codes, in alphabetical order of their two letters ("bh" included).
enum class LanguageCode : std::uint8_t {
  aa, ab, ae, af, ak, am, an, ar, as, av, ay, az, ba, be, bg, bh, bi, bm, bn, bo, br, bs, ca,
  ce, ch, co, cr, cs, cu, cv, cy, da, de, dv, dz, ee, el, en, eo, es, et, eu, fa, ff, fi, fj,
  fo, fr, fy, ga, gd, gl, gn, gu, gv, ha, he, hi, ho, hr, ht, hu, hy, hz, ia, id, ie, ig, ii,
  ik, io, is, it, iu, ja, jv, ka, kg, ki, kj, kk, kl, km, kn, ko, kr, ks, ku, kv, kw, ky, la,
  lb, lg, li, ln, lo, lt, lu, lv, mg, mh, mi, mk, ml, mn, mr, ms, mt, my, na, nb, nd, ne, ng,
  nl, nn, no, nr, nv, ny, oc, oj, om, or_, os, pa, pi, pl, ps, pt, qu, rm, rn, ro, ru, rw, sa,
  sc, sd, se, sg, si, sk, sl, sm, sn, so, sq, sr, ss, st, su, sv, sw, ta, te, tg, th, ti, tk,
  tl, tn, to, tr, ts, tt, tw, ty, ug, uk, ur, uz, ve, vi, vo, wa, wo, xh, yi, yo, za, zh, zu,
};
inline constexpr std::size_t kLanguageCodeCount = 184;

// The two lower-case letters of a code.
std::string_view language_iso639_1_code(LanguageCode code);

// The code whose two lower-case letters equal `text` exactly (no case folding, no trimming).
struct LanguageCodeError {
  std::string input;
  std::string to_string() const;  // names the type "LanguageCode" and the input
};
std::expected<LanguageCode, LanguageCodeError> parse_language_code(std::string_view text);

struct Language {
  LanguageCode iso639{};
  std::optional<std::string> script;  // "Hant": four letters, first upper case
  std::optional<std::string> region;  // "TW" or "419"
  std::vector<std::string> variants;  // lower case

  bool operator==(const Language&) const = default;
};

// Reads a tag: subtags split at "-" and "_", any letter case; "fil" is tl and "bho" bh. Fails
// with "Invalid language code: <text>" when the first subtag is no known code.
struct LanguageParseError {
  std::string input;
  std::string to_string() const { return "Invalid language code: " + input; }
};
std::expected<Language, LanguageParseError> parse_language(std::string_view text);
// Its tag text: code, then "-" script, "-" region and "-" each variant, when present.
std::string language_tag(const Language& language);
// Alias kept under the name the detection side uses for the same reading.
inline std::expected<Language, LanguageParseError> parse_language_tag(std::string_view text) {
  return parse_language(text);
}

// True when the code is one of the 25 languages of the Parakeet v3 models; region, script and
// variants are ignored.
bool is_parakeet_v3_language(const Language& language);

// Whether a documented code list covers a language: its full tag; else, with a region of
// letters, only code-region; else (no region, or a numeric one) the bare code. Exact comparisons.
bool language_matches_any(const Language& language, std::span<const std::string_view> codes);

}  // namespace tessarin_interface

// A language travels in JSON as its tag string.
template <>
struct json::Codec<tessarin_interface::Language> {
  template <class Src>
  static bool read(Src& src, tessarin_interface::Language& out) {
    std::string text;
    if (!src.read_string(text)) return false;
    auto parsed = tessarin_interface::parse_language(text);
    if (!parsed) return src.fail(parsed.error().to_string());
    out = std::move(*parsed);
    return true;
  }
  template <class Out>
  static void write(Out& out, const tessarin_interface::Language& value) {
    out.string(tessarin_interface::language_tag(value));
  }
};
