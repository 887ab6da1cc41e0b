/*
 * Splits URL text into components, normalises them and writes them back as one string, in the
 * manner of the WHATWG URL Standard. parse() cleans the input, runs the state machine from the
 * scheme on, and lets serialise() rebuild the path and the full text from the parts. The setters
 * run the same machine from a later state on the live object. The parser writes straight into its
 * Url and gathers text in one shared buffer, so a state must leave that buffer as the next one
 * expects it. A changed part shows in href_ only after serialise().
 */
#include "platform/url.h"

#include <cstddef>

#include "platform/text.h"
#include "platform/url_host.h"

namespace tolvo::platform {
namespace {

// Lies outside 0 to 255, so it cannot be mistaken for an input byte; this is why the machine holds
// characters as int.
constexpr int kEof = -1;

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";

// Being in this table decides more than the port: such URLs also take backslashes as slashes, need
// a host (except "file") and encode an apostrophe in the query.
struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> default_port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// The comparison is exact, which works because the parser lowercases a scheme before storing it.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

// Gives nothing both for an unknown scheme and for "file", which has no default port.
std::optional<uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special ? special->default_port : std::nullopt;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Some sets build on others: kSpecialQuery and kPath extend kQuery, and kUserinfo extends kPath.
// kFragment stands apart: it has the backtick but not '#'.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// '%' is in none of the sets, so escapes already in the input pass through: "a%20b" is not encoded
// a second time.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      // The range covers '[', '\', ']' and '^'.
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Works byte by byte: every set holds all bytes above 0x7E, so encoding the
// UTF-8 bytes of a code point one at a time gives the same result.
void percent_encode(unsigned char c, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out += '%';
    // The high half of the byte comes first: 0xE9 becomes "%E9".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

// Replaces each ill-formed UTF-8 sequence by U+FFFD, as a UTF-8 decoder does.
std::string replace_invalid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += in[i++];
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // Bytes 0x80 to 0xC1 and those above 0xF4 cannot start a sequence; needed stays 0 and the
    // single byte is replaced.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // The narrowed bounds rule out overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED)
      // and values above U+10FFFF (after 0xF4).
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    }
    size_t j = i + 1;
    bool complete = needed > 0;
    for (int k = 0; k < needed; ++k, ++j) {
      // Past the end of the input the 0 is below lower, so a truncated sequence fails like one
      // with a wrong byte.
      auto next = j < in.size() ? static_cast<unsigned char>(in[j]) : 0;
      if (next < lower || next > upper) {
        complete = false;
        break;
      }
      // The narrowed bounds apply to the second byte only; later ones may be anything from 0x80 to
      // 0xBF.
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete) {
      out.append(in.substr(i, j - i));
    } else {
      // One replacement stands for all the bytes accepted so far: E2 82 41 gives a single U+FFFD
      // and then "A".
      out += "\xEF\xBF\xBD";
    }
    // The byte that broke a sequence starts the next one.
    i = j;
  }
  return out;
}

// Without the cast, a byte above 0x7F would be negative where char is signed, and would be trimmed
// as if it were a control character.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string prepare_input(std::string_view raw, bool trim) {
  std::string text = replace_invalid_utf8(raw);
  std::string_view view = text;
  if (trim) {
    while (!view.empty() && is_c0_or_space(view.front())) view.remove_prefix(1);
    while (!view.empty() && is_c0_or_space(view.back())) view.remove_suffix(1);
  }
  std::string out;
  out.reserve(view.size());
  for (char c : view) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Accepts "C|" as well as "C:"; the path state rewrites the bar to a colon when it stores the
// first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter pair must be a whole segment: "C:/x" and "C:?q" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Escapes are not decoded in paths, so the escaped dot has to be recognised here, in either case.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

}  // namespace

// The basic URL parser's state machine. The input is walked byte by byte: every
// character the machine acts on is ASCII, and bytes of multi-byte UTF-8
// sequences are only ever copied or percent-encoded.
struct Url::Parser {
  // A state handles one byte per turn. One that finds a byte belonging to its successor steps the
  // pointer back, so that the loop's increment lands on the same byte again.
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Filled in place, so a failed run leaves it half written; parse() then drops its local Url.
  Url& url;
  // May be null. The states that read it without a check are reached only after one that found a
  // base.
  const Url* base;
  // A view: the prepared string it points into has to outlive the run.
  std::string_view input;
  // Set by the setters, which start the machine part-way through a URL; it
  // then keeps the parts outside that state and takes '?' and '#' as data.
  bool state_override;

  // Text gathered by the current state and normally emptied before the next. The exceptions are a
  // drive letter, which kFileHost leaves for kPath.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Looks at the stored scheme, so it is false until kScheme or a relative state has set one.
  bool special() const { return find_special(url.scheme_) != nullptr; }

  // Looks at what follows the current byte, not at the byte itself. The size test keeps substr()
  // from throwing when the pointer is at the end.
  bool remaining_starts_with(std::ptrdiff_t pointer, std::string_view prefix) const {
    auto next = static_cast<size_t>(pointer + 1);
    return next <= input.size() && input.substr(next).starts_with(prefix);
  }

  std::string_view rest_from(std::ptrdiff_t pointer) const {
    auto at = static_cast<size_t>(pointer);
    return at <= input.size() ? input.substr(at) : std::string_view();
  }

  void shorten_path() {
    std::vector<std::string>& path = url.segments_;
    if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url.username_ = base->username_;
    url.password_ = base->password_;
    url.host_ = base->host_;
    url.port_ = base->port_;
  }

  std::expected<void, std::string> run(State state);
};

// Runs one turn beyond the last byte, with c as kEof, so that the current state can store what it
// has gathered. An error returns at once.
std::expected<void, std::string> Url::Parser::run(State state) {
  const auto length = static_cast<std::ptrdiff_t>(input.size());
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = pointer < length ? static_cast<unsigned char>(input[pointer]) : kEof;
    // Special URLs take a backslash for a slash; the scheme may change below.
    auto slash = [&] { return c == '/' || (special() && c == '\\'); };

    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // Cancels the loop's increment, so that the next state sees this same byte.
          --pointer;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          // Tested first because "file" is special too, but has its own host and drive letter
          // rules.
          if (url.scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base && base->scheme_ == url.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer, "/")) {
            state = State::kPathOrAuthority;
            // Skips the slash just found, so kPathOrAuthority decides on the byte after it.
            ++pointer;
          } else {
            // Without a slash after the colon, as in "mailto:x", the path is one opaque text kept
            // in path_, and segments_ is not used.
            url.opaque_path_ = true;
            url.path_.clear();
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: parse the whole input again as relative.
          buffer.clear();
          state = State::kNoScheme;
          // The loop's increment turns this into 0. "a.b/c" gets here: it looks like a scheme up
          // to the slash.
          pointer = -1;
        }
        break;

      case State::kNoScheme:
        if (!base) return std::unexpected(std::string(kRelativeWithoutBase));
        // An opaque base has no segments to resolve against, so just a new fragment is possible:
        // "#x" on "mailto:a" gives "mailto:a#x".
        if (base->opaque_path_ && c != '#') {
          return std::unexpected(std::string(kRelativeWithOpaqueBase));
        }
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::kFragment;
        } else {
          state = base->scheme_ == "file" ? State::kFile : State::kRelative;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // Two slashes start a new authority; with one or none the rest is resolved against the
        // base.
        if (c == '/' && remaining_starts_with(pointer, "/")) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        url.scheme_ = base->scheme_;
        if (slash()) {
          state = State::kRelativeSlash;
        } else {
          // Starts from the base and replaces what the input gives: "?q" changes the query, "#f"
          // keeps path and query, and empty input yields the base without its fragment.
          copy_authority_from_base();
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            // The base's last segment gives way to the new one: "c" against "/a/b" becomes "/a/c".
            shorten_path();
            state = State::kPath;
            --pointer;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && slash()) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's authority but not its path; segments_ is still empty
          // here.
          copy_authority_from_base();
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(pointer, "/")) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Only the last '@' ends the credentials; earlier ones become part of them: "a@b@h"
          // gives the username "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // The first colon separates username and password; later ones are encoded into the
            // password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url.password_ : url.username_;
            percent_encode(static_cast<unsigned char>(ch), EncodeSet::kUserinfo, target);
          }
          buffer.clear();
        } else if (c == kEof || slash() || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::unexpected(std::string(kEmptyHost));
          // Goes back to the start of the text after the last '@', or of the whole authority, so
          // that kHost reads it again. The extra 1 offsets the loop's increment: with "h.com"
          // gathered, the pointer moves back 6 and then forward 1.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Colons inside brackets belong to an IPv6 address; in "[::1]:80" the last one alone
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(std::string(kEmptyHost));
          auto host = url_host::parse(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || slash() || c == '?' || c == '#') {
          --pointer;
          if (special() && buffer.empty()) return std::unexpected(std::string(kEmptyHost));
          auto host = url_host::parse(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || slash() || c == '?' || c == '#') {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              // Checked after every digit, so the value never exceeds 655359 before it is rejected
              // and cannot overflow. Leading zeros do no harm: "0080" is 80.
              if (port > 65535) return std::unexpected(std::string(kInvalidPort));
            }
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return std::unexpected(std::string(kInvalidPort));
        }
        break;

      case State::kFile:
        url.scheme_ = "file";
        url.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A drive letter in the input replaces the base's whole path, not just its last
            // segment.
            if (!starts_with_windows_drive_letter(rest_from(pointer))) {
              shorten_path();
            } else {
              url.segments_.clear();
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest_from(pointer)) && !base->segments_.empty() &&
                is_normalized_windows_drive_letter(base->segments_[0])) {
              url.segments_.push_back(base->segments_[0]);
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/": the drive letter is the path's first segment, so the
            // buffer is handed on to the path state as it is.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host_ = "";
            state = State::kPathStart;
          } else {
            auto host = url_host::parse(buffer, false);
            if (!host) return std::unexpected(host.error());
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (!state_override && c == '?') {
          url.query_ = "";
          state = State::kQuery;
        } else if (!state_override && c == '#') {
          url.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer;
        } else if (state_override && !url.host_) {
          // Setting an empty path on a URL without a host leaves "/": "foo:/a" becomes "foo:/".
          url.segments_.emplace_back();
        }
        break;

      case State::kPath:
        // For set_path() the marks '?' and '#' are data and get encoded: "a?b" is stored as
        // "a%3Fb".
        if (c == kEof || slash() || (!state_override && (c == '?' || c == '#'))) {
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            // A final ".." still names a folder, so the path keeps its closing slash: "/a/b/.."
            // becomes "/a/". A slash after the dots needs no help, as the end of the input then
            // adds the empty segment.
            if (!slash()) url.segments_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash()) {
            url.segments_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url.scheme_ == "file" && url.segments_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.segments_.push_back(std::move(buffer));
          }
          // Also needed after the move above, which leaves the string's content unspecified.
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          }
        } else {
          percent_encode(static_cast<unsigned char>(c), EncodeSet::kPath, buffer);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          // Spaces stay as they are in an opaque path, since this set covers just control bytes
          // and those above 0x7E.
          percent_encode(static_cast<unsigned char>(c), EncodeSet::kC0Control, url.path_);
        }
        break;

      case State::kQuery:
        if (c == kEof || (!state_override && c == '#')) {
          const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
          // Each way into this state sets query_ to an empty string first; without that the
          // dereference would be invalid. The same holds for fragment_ below.
          for (char ch : buffer) percent_encode(static_cast<unsigned char>(ch), set, *url.query_);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = "";
            state = State::kFragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // A further '#' is ordinary data here and is not encoded.
          percent_encode(static_cast<unsigned char>(c), EncodeSet::kFragment, *url.fragment_);
        }
        break;
    }

    // Tested after the switch, so a state that stepped back from the end gives its successor a
    // turn with kEof.
    if (pointer >= length) return {};
  }
}

// The base is read during the call and its parts are copied, so the result does not depend on it
// afterwards.
std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
  const std::string prepared = prepare_input(input, true);
  Url url;
  Parser parser{.url = url, .base = base, .input = prepared, .state_override = false};
  if (auto done = parser.run(Parser::State::kSchemeStart); !done) {
    return std::unexpected(done.error());
  }
  url.serialise();
  return url;
}

void Url::serialise() {
  // Each segment brings its own slash, so "a" followed by an empty segment gives "/a/". An opaque
  // path was written to path_ by the parser and must not be cleared.
  if (!opaque_path_) {
    path_.clear();
    for (const std::string& segment : segments_) {
      path_ += '/';
      path_ += segment;
    }
  }
  href_ = scheme_;
  href_ += ':';
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without it the path "//x" would read back as a host.
    href_ += "/.";
  }
  href_ += path_;
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

// The view points into this Url and is valid only until the host changes or the object goes away.
std::optional<std::string_view> Url::host() const {
  if (!host_) return std::nullopt;
  return std::string_view(*host_);
}

std::optional<uint16_t> Url::effective_port() const {
  return port_ ? port_ : default_port(scheme_);
}

// Nothing means there was no '?'; an empty view means there was one with no text after it.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  // Dereferencing is possible because the parser rejects special URLs with an empty host, "file"
  // aside. Default ports were dropped while parsing, so equal origins give equal text.
  std::string out = scheme_ + "://" + *host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

// Spaces that end the text would be trimmed when it is parsed again, so they go once neither a
// query nor a fragment follows them.
void Url::strip_trailing_spaces_from_opaque_path() {
  if (!opaque_path_ || fragment_ || query_) return;
  while (!path_.empty() && path_.back() == ' ') path_.pop_back();
}

void Url::set_path(std::string_view path) {
  // An opaque path has no segments to replace, so the call changes nothing.
  if (opaque_path_) return;
  segments_.clear();
  const std::string prepared = prepare_input(path, false);
  // No base is needed: from kPathStart with the override set, the machine reaches no state but
  // kPath, and neither can fail.
  Parser parser{.url = *this, .base = nullptr, .input = prepared, .state_override = true};
  (void)parser.run(Parser::State::kPathStart);
  serialise();
}

// The query and fragment setters differ only in their part, its leading
// marker and the parser state that fills it.
void Url::set_component(std::optional<std::string>& part, std::optional<std::string_view> value,
                        char marker, bool query) {
  // No value and an empty value both remove the part together with its marker.
  if (!value || value->empty()) {
    part.reset();
    strip_trailing_spaces_from_opaque_path();
    serialise();
    return;
  }
  if (value->front() == marker) value->remove_prefix(1);
  // The parser appends to this member through its Url, so it must exist and be empty. A lone
  // marker thus leaves an empty but present part.
  part = "";
  const std::string prepared = prepare_input(*value, false);
  Parser parser{.url = *this, .base = nullptr, .input = prepared, .state_override = true};
  (void)parser.run(query ? Parser::State::kQuery : Parser::State::kFragment);
  serialise();
}

void Url::set_query(std::optional<std::string_view> query) {
  set_component(query_, query, '?', true);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  set_component(fragment_, fragment, '#', false);
}

}  // namespace tolvo::platform
