#include "app.hpp"

#include "lib/app_builder.hpp"

namespace brevanto {

host::Builder app_builder() { return build_app({.db = db_core::Db::open_lazy({}, {})}); }

}  // namespace brevanto
