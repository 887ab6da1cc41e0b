/*
 * Runs the GoogleTest suite, unless --child and a mode come first, when it acts as a child
 * process.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "windows/child.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--child") {
    return tolvo::runtime::testing_child::run_child(
        std::vector<std::string>(argv + 2, argv + argc));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
