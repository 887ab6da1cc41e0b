#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/readiness.h"

namespace tolvo::runtime {
namespace {

struct LineCase {
  std::string line;
  std::optional<std::string> url;  // the accepted URL's href, absent when refused
};

class ListeningLine : public testing::TestWithParam<LineCase> {};

TEST_P(ListeningLine, AcceptsOnlyAnHttpLoopbackUrlAfterTheExactPrefix) {
  const LineCase& c = GetParam();
  const auto url = parse_listening_line(c.line);
  if (c.url) {
    ASSERT_TRUE(url.has_value()) << c.line;
    EXPECT_EQ(url->href(), *c.url);
  } else {
    // The message is evaluated only on failure, when `url` does hold a value.
    EXPECT_FALSE(url.has_value()) << c.line << " gave " << url->href();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListeningLine,
    testing::Values(
        LineCase{"tolvo serve listening on http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
        LineCase{"tolvo serve listening on  http://127.0.0.1:5173 and more words",
                 "http://127.0.0.1:5173/"},
        // Any Unicode white space separates: tab and no-break space before,
        // line separator and ideographic space after.
        LineCase{"tolvo serve listening on \t\u00A0http://127.0.0.1:1/\u2028x",
                 "http://127.0.0.1:1/"},
        LineCase{"tolvo serve listening on http://127.0.0.1:2/\u3000x", "http://127.0.0.1:2/"},
        LineCase{"tolvo serve listening on HTTP://127.0.0.1:5173", "http://127.0.0.1:5173/"},
        LineCase{"tolvo serve listening on http://127.1:5173", "http://127.0.0.1:5173/"},
        LineCase{"tolvo serve listening on http://127.0.0.1", "http://127.0.0.1/"},
        LineCase{"tolvo serve listening on http://127.0.0.1:80/app/?q#f",
                 "http://127.0.0.1/app/?q#f"},
        LineCase{"tolvo serve listening on http://user@127.0.0.1:9/", "http://user@127.0.0.1:9/"},
        LineCase{" tolvo serve listening on http://127.0.0.1:5173/", std::nullopt},
        LineCase{"Tolvo serve listening on http://127.0.0.1:5173/", std::nullopt},
        LineCase{"tolvo serve listening onhttp://127.0.0.1:5173/", std::nullopt},
        LineCase{"tolvo serve listening on", std::nullopt},
        LineCase{"tolvo serve listening on ", std::nullopt},
        LineCase{"tolvo serve listening on    \t ", std::nullopt},
        LineCase{"tolvo serve listening on http://localhost:5173/", std::nullopt},
        LineCase{"tolvo serve listening on http://[::1]:5173/", std::nullopt},
        LineCase{"tolvo serve listening on http://0.0.0.0:5173/", std::nullopt},
        LineCase{"tolvo serve listening on http://127.0.0.2:5173/", std::nullopt},
        LineCase{"tolvo serve listening on https://127.0.0.1:5173/", std::nullopt},
        LineCase{"tolvo serve listening on ws://127.0.0.1:5173/", std::nullopt},
        LineCase{"tolvo serve listening on http://127.0.0.1:99999/", std::nullopt},
        LineCase{"tolvo serve listening on 127.0.0.1:5173", std::nullopt},
        LineCase{"listening on http://127.0.0.1:5173/", std::nullopt}));

}  // namespace
}  // namespace tolvo::runtime
