#include "app.hpp"

#include "lib/app_builder.hpp"

namespace brevanto {

host::Builder app_builder() { return build_app({}); }

}  // namespace brevanto
