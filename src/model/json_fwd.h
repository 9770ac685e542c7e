#pragma once
// The JSON value and reader by name only: enough for a record's header to
// declare its writeJson/readJson. The units that read or write JSON include
// model/json.h, which brings in the JSON library itself, whose templates cost
// every unit that parses them a few seconds.
#include <nlohmann/json_fwd.hpp>

// The standard, Qt and model headers the JSON library and model/json.h
// brought to every unit that includes a record, so those units keep them.
#include <QUrl>
#include <algorithm>
#include <any>
#include <array>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <forward_list>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <ios>
#include <iosfwd>
#include <istream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <valarray>
#include <vector>
#include <version>

#include "model/date.h"
#include "model/enums.h"
#include "model/uuid.h"

namespace ox {

using Json = nlohmann::ordered_json;
class JsonReader;

}  // namespace ox
