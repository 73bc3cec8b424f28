/*
 * Two headless toolkit contexts live at once, each checked for its own library settings, then run
 * for a few frames in turn. The test works inside a temporary folder made the current directory,
 * so a file the library wrote under a relative path would show up there at the end.
 */
#include "src/display/toolkit/context.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "src/display/toolkit/headless.h"
#include "support/temp_dir.h"

namespace vellumary::toolkit {
namespace {

// Runs the test in a folder of its own, where the library would drop its ini file.
class InFreshFolder {
public:
    InFreshFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(folder_.path()); }
    // Runs before the members are destroyed, so the process has left the folder by the time
    // folder_ goes.
    ~InFreshFolder() { std::filesystem::current_path(before_); }
    [[nodiscard]] const std::filesystem::path& path() const { return folder_.path(); }

private:
    test::TempDir folder_;
    std::filesystem::path before_;
};

TEST(ToolkitContext, ASecondLiveContextIsConfiguredAsItsOwn) {
    InFreshFolder folder;
    {
        // The inner block ends both contexts before the folder is checked, so settings saved at
        // shutdown would be caught too.
        Headless first;
        ImGuiContext* const current = ImGui::GetCurrentContext();
        Headless second;
        EXPECT_EQ(ImGui::GetCurrentContext(), current) << "making a context leaves the caller's current";
        for (Headless* headless : {&first, &second}) {
            const ImGuiIO& io = headless->context().library_context()->IO;
            EXPECT_EQ(io.IniFilename, nullptr);
            EXPECT_EQ(io.LogFilename, nullptr);
            EXPECT_EQ(io.ClipboardUserData, &headless->context()) << "each context's paste hook points at itself";
        }
        for (int frame = 0; frame < 3; ++frame) {
            first.frame([](Ui&) {});
            second.frame([](Ui&) {});
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the library kept no state on disk";
}

}  // namespace
}  // namespace vellumary::toolkit
