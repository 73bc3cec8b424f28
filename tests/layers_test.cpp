// The folders of core/ and of src/ are layers in the order each tree's README.md lists them: every
// include points to its own folder or to one listed before it, so no folder includes one that
// includes it back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

// The folder names of the numbered list "1. `base`: ...", bottom first.
[[nodiscard]] std::vector<std::string> listed_layers(const fs::path& readme) {
    static const std::regex item(R"(^\d+\. `([a-z0-9_]+)`)");
    std::vector<std::string> layers;
    std::ifstream in(readme);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, item)) layers.push_back(match[1]);
    }
    return layers;
}

[[nodiscard]] std::string first_component(const fs::path& relative) { return relative.begin()->string(); }

// Every way in which the tree under `root` (core/ or src/) breaks its layers, one line each; empty
// when none. Besides the README, only the files named in `loose` may sit at the tree's root.
[[nodiscard]] std::vector<std::string> layer_faults(const fs::path& root,
                                                    const std::vector<std::string>& loose = {}) {
    std::vector<std::string> faults;
    const std::string tree = root.filename().string();
    const std::vector<std::string> layers = listed_layers(root / "README.md");
    const auto rank = [&](const std::string& folder) {
        return std::ranges::find(layers, folder) - layers.begin();
    };
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory()) {
            if (name != "README.md" && std::ranges::find(loose, name) == loose.end()) {
                faults.push_back(tree + "/" + name + ": a file outside the folders");
            }
        } else if (rank(name) == std::ssize(layers)) {
            faults.push_back(tree + "/" + name + ": a folder that " + tree + "/README.md does not list");
        }
    }
    const std::regex include(R"(^\s*#\s*include\s+")" + tree + R"(/([^"]+)\")");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const fs::path source = fs::relative(entry.path(), root);
        if (std::distance(source.begin(), source.end()) < 2) continue;  // reported above
        const std::string from = first_component(source);
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const fs::path target(match[1].str());
            const std::string to = first_component(target);
            if (to == from) continue;
            if (std::distance(target.begin(), target.end()) < 2 || rank(to) >= rank(from)) {
                faults.push_back(tree + "/" + source.string() + " includes " + tree + "/" + target.string() +
                                 ", which is not in a layer below " + from);
            }
        }
    }
    std::ranges::sort(faults);
    return faults;
}

TEST(CoreLayers, EveryIncludeOfTheTreePointsDownOrWithinItsFolder) {
    const fs::path core = fs::path(VELLUMARY_SOURCE_DIR) / "core";
    EXPECT_GE(listed_layers(core / "README.md").size(), 10u);
    EXPECT_EQ(layer_faults(core), std::vector<std::string>{});
}

// The entry alone sits at the root of src/; everything else is in a listed layer.
TEST(SrcLayers, EveryIncludeOfTheTreePointsDownOrWithinItsFolder) {
    const fs::path src = fs::path(VELLUMARY_SOURCE_DIR) / "src";
    EXPECT_GE(listed_layers(src / "README.md").size(), 5u);
    EXPECT_EQ(layer_faults(src, {"main.cpp"}), std::vector<std::string>{});
}

// A small tree of real files: each case adds one file and expects its fault.
TEST(CoreLayers, UpwardIncludesStrayFilesAndUnlistedFoldersAreFaults) {
    struct Case {
        std::string path;
        std::string text;
        std::vector<std::string> faults;
    };
    const std::vector<Case> cases{
        {"low/ok.cpp", "#include \"core/low/a.h\"\n#include <vector>\n", {}},
        {"high/ok.cpp", "#include \"core/low/a.h\"\n  #  include \"core/high/deep/b.h\"\n", {}},
        {"low/up.h", "#include \"core/high/b.h\"\n",
         {"core/low/up.h includes core/high/b.h, which is not in a layer below low"}},
        {"low/deep/up.cpp", "// a comment first\n#include \"core/high/b.h\"\n",
         {"core/low/deep/up.cpp includes core/high/b.h, which is not in a layer below low"}},
        {"high/root.cpp", "#include \"core/loose.h\"\n",
         {"core/high/root.cpp includes core/loose.h, which is not in a layer below high"}},
        {"loose.h", "", {"core/loose.h: a file outside the folders"}},
        {"other/x.h", "", {"core/other: a folder that core/README.md does not list"}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const fs::path core = dir.path() / "core";
        fs::create_directories(core / "low");
        fs::create_directories(core / "high");
        std::ofstream(core / "README.md") << "# core\n\n1. `low`: the base.\n2. `high`: above it.\n";
        fs::create_directories((core / c.path).parent_path());
        std::ofstream(core / c.path) << c.text;
        EXPECT_EQ(layer_faults(core), c.faults) << c.path;
    }
}

// The same rules hold in a tree of another name, whose root may hold the files it allows.
TEST(SrcLayers, TheTreesNameAndItsAllowedRootFilesAreRespected) {
    test::TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "low");
    fs::create_directories(src / "high");
    std::ofstream(src / "README.md") << "# src\n\n1. `low`: the base.\n2. `high`: above it.\n";
    std::ofstream(src / "main.cpp") << "#include \"src/high/b.h\"\n";
    std::ofstream(src / "startup.cpp") << "";
    std::ofstream(src / "low" / "up.h") << "#include \"src/high/b.h\"\n#include \"core/high/c.h\"\n";
    EXPECT_EQ(layer_faults(src, {"main.cpp"}),
              (std::vector<std::string>{"src/low/up.h includes src/high/b.h, which is not in a layer below low",
                                        "src/startup.cpp: a file outside the folders"}));
}

}  // namespace
}  // namespace vellumary
