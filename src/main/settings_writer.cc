// The written form of desktop-state.json: fixed key order, two-space indent,
// null for absent values.

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "main/settings.h"
#include "platform/text.h"

namespace tolvo::shell {

namespace {

std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

std::string window_text(const WindowState& window) {
  return "{\n"
         "    \"width\": " +
         std::to_string(window.width) + ",\n    \"height\": " + std::to_string(window.height) +
         ",\n    \"x\": " + std::to_string(window.x) + ",\n    \"y\": " + std::to_string(window.y) +
         ",\n    \"maximized\": " + (window.maximized ? "true" : "false") + "\n  }";
}

}  // namespace

std::string format_zoom(double zoom) {
  if (!std::isfinite(zoom)) return "null";
  // The shortest digits that read back as the same double, laid out in plain
  // decimal notation unless the exponent is far from zero.
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, zoom, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer, end - buffer);
  std::string sign;
  if (scientific.front() == '-') {
    sign = "-";
    scientific.remove_prefix(1);
  }
  std::size_t e_at = scientific.find('e');
  std::string digits(scientific.substr(0, e_at));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = std::stoi(std::string(scientific.substr(e_at + 1)));

  int length = int(digits.size());
  int point = exponent + 1;  // digits before the decimal point
  std::string out = sign;
  if (point >= length && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

std::expected<std::string, std::string> serialize_settings(const DesktopSettings& settings) {
  std::string workspace = "null";
  if (settings.workspace) {
    auto text = platform::path_utf8(*settings.workspace);
    if (!text) return std::unexpected("path contains invalid UTF-8 characters");
    workspace = json_string(*text);
  }
  return "{\n  \"workspace\": " + workspace +
         ",\n  \"window\": " + (settings.window ? window_text(*settings.window) : "null") +
         ",\n  \"zoom\": " + (settings.zoom ? format_zoom(*settings.zoom) : "null") + "\n}";
}

}  // namespace tolvo::shell
