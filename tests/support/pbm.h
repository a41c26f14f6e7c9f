// Reading the plain PBM pictures (P1) that netpbm writes beside the bitmap fixtures, to compare
// dots with what the code under test made of the fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rk::test {

// A plain PBM picture: true where the dot is black.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<bool> black;
    bool at(int x, int y) const { return black[static_cast<size_t>(y * width + x)]; }
};

// The picture in `file`; a failed expectation when the file is not a whole plain PBM.
inline Picture read_pbm(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string magic;
    Picture p;
    in >> magic >> p.width >> p.height;
    for (int i = 0; i < p.width * p.height; ++i) {
        int dot = 0;
        in >> dot;
        p.black.push_back(dot == 1);
    }
    EXPECT_TRUE(in && magic == "P1") << file;
    return p;
}

} // namespace rk::test
