// The examination of offered files: which path is taken and how, from the metadata alone, and the
// metadata itself as the system reports it with links followed.
#include "src/app/workers/examination.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using Kind = ExaminationAnswer::Kind;
using Facts = app::PathFacts;

// An examiner that answers from a table; a path not in it is a small file.
app::PathExaminer table_examiner(std::map<fs::path, Facts> facts) {
    // The table moves into the closure, so the examiner owns its data and can outlive the caller's
    // map. Paths are looked up exactly as offered.
    return [facts = std::move(facts)](const fs::path& path) {
        const auto found = facts.find(path);
        return found != facts.end() ? found->second : Facts{Facts::Kind::File, 10};
    };
}

constexpr Facts folder{Facts::Kind::Folder, 0};
// A link that leads nowhere. It is refused as unreadable, whether its name is that of a document
// or an image.
constexpr Facts dead_link{Facts::Kind::Link, 0};
// Metadata that could not be read. Unlike a dead link this is no refusal: the path is still taken
// by its name, and a later read has to find out the trouble.
constexpr Facts unknown{Facts::Kind::Unknown, 0};

// Folders are passed over, the first document wins over images wherever it stands, and without a
// document the first image is taken. For "/d/photo.PNG" and "/d/notes.md" the answer is the second
// path with one ignored.
TEST(Examination, TheOfferedPathsGiveOneItemOrARefusal) {
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        // Lists just the paths that are not small files; the examiner fills in the rest.
        std::map<fs::path, Facts> facts;
        Kind kind;
        // The text key of a refusal. It stays empty for the other kinds, including an image that
        // is too large.
        std::string_view key = {};
        fs::path chosen = {};
        // How many of the offered paths were left aside, folders among them.
        uint64_t ignored = 0;
    };
    // The image limit is inclusive: 20 * 1,048,576 = 20,971,520 bytes still pass and one more does
    // not. Documents have no limit at this stage, as the 1 TiB PDF (1 << 40 bytes) shows.
    const Case cases[] = {
        {"a folder and a text file", {"/d/Photos", "/d/notes.txt"}, {{"/d/Photos", folder}}, Kind::Document, {},
         "/d/notes.txt", 1},
        {"the document wins over an image before it", {"/d/photo.PNG", "/d/notes.md"}, {}, Kind::Document, {},
         "/d/notes.md", 1},
        {"two images: the first", {"/d/a.jpg", "/d/b.webp"}, {}, Kind::Image, {}, "/d/a.jpg", 1},
        {"folders only", {"/d/one", "/d/two"}, {{"/d/one", folder}, {"/d/two", folder}}, Kind::Refused,
         "ErrImportFolder"},
        {"an image of exactly 20 MiB", {"/d/scan.jpeg"}, {{"/d/scan.jpeg", {Facts::Kind::File, 20'971'520}}},
         Kind::Image, {}, "/d/scan.jpeg"},
        {"an image one byte above", {"/d/scan.jpeg"}, {{"/d/scan.jpeg", {Facts::Kind::File, 20'971'521}}},
         Kind::ImageTooLarge},
        {"a large document is left to the reader", {"/d/big.pdf"}, {{"/d/big.pdf", {Facts::Kind::File, 1ULL << 40}}},
         Kind::Document, {}, "/d/big.pdf"},
        {"an unknown kind is a document", {"/d/archive.tar.gz"}, {}, Kind::Document, {}, "/d/archive.tar.gz"},
        {"a text name ending in png.txt", {"/d/picture.png.txt"}, {}, Kind::Document, {}, "/d/picture.png.txt"},
        {"an image name ending in txt.png", {"/d/picture.txt.png"}, {}, Kind::Image, {}, "/d/picture.txt.png"},
        {"a dangling link to a document", {"/d/gone.txt"}, {{"/d/gone.txt", dead_link}}, Kind::Refused,
         "ErrImportUnreadable"},
        {"a dangling link to an image", {"/d/gone.png"}, {{"/d/gone.png", dead_link}}, Kind::Refused,
         "ErrImportUnreadable"},
        {"an image whose metadata cannot be read", {"/d/locked.png"}, {{"/d/locked.png", unknown}}, Kind::Image, {},
         "/d/locked.png"},
        {"a document whose metadata cannot be read", {"/d/locked.docx"}, {{"/d/locked.docx", unknown}},
         Kind::Document, {}, "/d/locked.docx"},
        {"no extension after the dot", {"/d/odd.", "/d/README"}, {}, Kind::Document, {}, "/d/odd.", 1},
        {"only the name's own dot counts", {"/d/img.png/file"}, {}, Kind::Document, {}, "/d/img.png/file"},
    };
    for (const Case& c : cases) {
        const ExaminationAnswer answer = app::examine_offered(c.paths, table_examiner(c.facts));
        EXPECT_EQ(answer.kind, c.kind) << c.name;
        EXPECT_EQ(answer.key, c.key) << c.name;
        // Path, name and ignored count are checked for a taken item; for the other kinds this test
        // fixes no value.
        if (c.kind == Kind::Document || c.kind == Kind::Image) {
            EXPECT_EQ(answer.path, c.chosen) << c.name;
            // The name is the whole path as text, not its last part.
            EXPECT_EQ(answer.name, c.chosen.string()) << c.name;
            EXPECT_EQ(answer.ignored, c.ignored) << c.name;
        }
    }
}

TEST(Examination, ImageExtensionsAreExactlyFourCaseIgnored) {
    // Just the ending counts, so a Windows path works although its backslashes are no separators
    // here.
    for (const char* name : {"a.png", "a.PNG", "a.jpg", "a.JpEg", "a.webp", "dir.x/a.WEBP", "C:\\a\\b.jpeg"}) {
        EXPECT_TRUE(app::names_image(name)) << name;
    }
    // Near misses: a letter short or too many, no dot, an extension that belongs to a folder
    // ("a.png/b"), and a trailing space, which is part of the extension and not trimmed.
    for (const char* name : {"a.pn", "a.pngg", "a.jpe", "a.gif", "a.", "png", "a.png.txt", "a.png/b", "a.jpeg "}) {
        EXPECT_FALSE(app::names_image(name)) << name;
    }
}

TEST(Examination, APathIsTextExactlyWhenItIsUnicodeElseWithReplacements) {
    EXPECT_EQ(app::path_text("/home/ünï/日本/report.pdf"), "/home/ünï/日本/report.pdf");
    // The lone byte E9 is no valid UTF-8, so it turns into EF BF BD, the encoding of U+FFFD. The
    // rest of the path is kept, and the result is for showing, since it no longer names the same
    // file.
    EXPECT_EQ(app::path_text(fs::path(std::string("/tmp/caf\xE9.txt"))), "/tmp/caf\xEF\xBF\xBD.txt");
}

TEST(Examination, TheWorkerAnswersWithBothTicketsAndAPanicIsRefusedAsLocked) {
    auto answers = std::make_shared<app::ExaminationAnswers>();
    int repaints = 0;
    // 7 is the import ticket and 9 the examination ticket. They differ so that a mix-up of the two
    // would show.
    app::ProbeJob job{{"/d/notes.txt"}, std::make_shared<const app::PathExaminer>(table_examiner({})), answers,
                      [&] { ++repaints; }, 7, 9};
    app::probe_worker(job);
    test::CapturedLog log;
    // The same job is used again with an examiner that throws, so both answers land in one list in
    // the order of the runs.
    job.examiner = std::make_shared<const app::PathExaminer>(
        [](const fs::path&) -> Facts { throw std::runtime_error("examiner broke"); });
    // The exception has to be caught inside the worker; otherwise no answer would arrive and
    // whoever waits for this ticket would go on waiting.
    app::probe_worker(job);

    const auto taken = answers->take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].kind, Kind::Document);
    EXPECT_EQ(taken[0].import_ticket, 7u);
    EXPECT_EQ(taken[0].examination_ticket, 9u);
    EXPECT_EQ(taken[1].kind, Kind::Refused);
    EXPECT_EQ(taken[1].key, "ErrImportLocked");
    EXPECT_EQ(taken[1].examination_ticket, 9u);
    // The failed run asks for a repaint as well, without which its refusal could stay unseen until
    // the next frame.
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(log.messages("Vellumary::app"), std::vector<std::string>{"the examination of a drop panicked"});
}

TEST(Examination, TheMetadataFollowsLinksAndCallsOnlyADeadEndALink) {
    test::TempDir dir;
    test::write_file(dir / "notes.txt", "twelve bytes");
    fs::create_directory(dir / "folder");
    // A relative target is resolved from the link's own folder, so these links work whatever the
    // current directory is.
    fs::create_symlink("notes.txt", dir / "to-file");
    fs::create_symlink("folder", dir / "to-folder");
    fs::create_symlink("missing.txt", dir / "dangling");
    // Two links that point at each other: following them never reaches a file, and the system
    // gives up with an error. The examination treats that like a missing target.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    // Opening a pipe for reading normally waits for a writer, so the examination has to get by
    // with the metadata.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        Facts facts;
    };
    // The content "twelve bytes" is 12 bytes long, and the link to it reports that length rather
    // than its own. A path that does not exist at all is unknown, not a dead link, because there
    // is no link to speak of.
    const Case cases[] = {
        {"a file", dir / "notes.txt", {Facts::Kind::File, 12}},
        {"a folder", dir / "folder", folder},
        {"a link to a file is the file", dir / "to-file", {Facts::Kind::File, 12}},
        {"a link to a folder is the folder", dir / "to-folder", folder},
        {"a dangling link", dir / "dangling", dead_link},
        {"a looping link", dir / "loop-a", dead_link},
        {"a missing path", dir / "absent.txt", unknown},
        {"a pipe is a file of no length", dir / "pipe", {Facts::Kind::File, 0}},
        {"a device is a file", "/dev/null", {Facts::Kind::File, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::examine_path(c.path), c.facts) << c.name;
}

}  // namespace
}  // namespace vellumary
