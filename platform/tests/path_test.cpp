#include "platform/path.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

struct PathCase {
    const char* bytes;
    const char* text;
};

class PathToText : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathToText, GivesUtf8WithEachIllFormedSequenceReplaced) {
    EXPECT_EQ(path_to_text(std::filesystem::path(GetParam().bytes)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathToText,
    ::testing::Values(PathCase{"", ""},
                      PathCase{"/home/u/Загрузки/видео.mp4", "/home/u/Загрузки/видео.mp4"},
                      PathCase{"/tmp/a\xFF"
                               "b",
                               "/tmp/a\uFFFDb"},
                      // A Latin-1 name: each lone byte becomes its own replacement.
                      PathCase{"/tmp/caf\xE9\xE9", "/tmp/caf\uFFFD\uFFFD"},
                      // A truncated sequence is one replacement.
                      PathCase{"/tmp/\xE2\x82/x", "/tmp/\uFFFD/x"},
                      // An encoded surrogate is not UTF-8.
                      PathCase{"/tmp/\xED\xA0\x80", "/tmp/\uFFFD\uFFFD\uFFFD"}));

// A name that the file system holds as raw bytes reads back through a directory listing.
TEST(PathToText, NamesReadFromTheFileSystem) {
    const qorx::testing::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    std::ofstream(dir / "clip\xFF.mp4") << "x";
    std::string listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        listed = path_to_text(entry.path());
    }
    EXPECT_EQ(listed, path_to_text(dir) + "/clip\uFFFD.mp4");
}

}  // namespace
}  // namespace qorx::platform
