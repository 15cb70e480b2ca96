// Boost 1.74's Beast speaks boost::string_view; the rest of the program speaks std::string_view.
#pragma once

#include <boost/beast/core/string_type.hpp>
#include <string_view>

namespace sfprom::http {

inline std::string_view toStd(boost::beast::string_view text) { return {text.data(), text.size()}; }
inline boost::beast::string_view toBeast(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace sfprom::http
