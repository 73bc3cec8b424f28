/*
 * Pins down the parts of the Ollama setup that work without a server. Addresses and requests are
 * built, model names compared and the program looked up in temporary folders. A download's answer
 * is taken apart in steps: PullReader cuts the bytes into lines, interpret_line() gives a line its
 * meaning, and progress() turns meanings into events without repeats. The reader keeps state
 * between calls, so the order of the feeds matters.
 */
#include "core/providers/ollama_setup.h"

#include "core/engine/event_queue.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vellumary::providers::ollama_setup {
namespace {

TEST(OllamaApiUrl, JoinsTheAddressAndThePath) {
    // Trailing slashes go before the join, which is why an address of slashes alone has nothing
    // left and fails below. The next address shows the host lower-cased, the default port 80
    // dropped and the path kept.
    EXPECT_EQ(api_url("http://localhost:11434///", "api/tags")->text(), "http://localhost:11434/api/tags");
    EXPECT_EQ(api_url("http://HOST:80/ollama", "api/version")->text(), "http://host/ollama/api/version");
    EXPECT_FALSE(api_url("", "api/tags"));
    EXPECT_FALSE(api_url("///", "api/tags"));
    // A host name, a colon and a port parse with the host name as the scheme; the send refuses it.
    const auto schemeless = api_url("localhost:11434", "api/tags");
    ASSERT_TRUE(schemeless);
    EXPECT_EQ(schemeless->scheme(), "localhost");
    EXPECT_EQ(client::check_target(HttpRequest(HttpMethod::Get, *schemeless), {"localhost"}).error(),
              NetError{NetError::UnsupportedScheme{"localhost"}});
}

TEST(OllamaJsonPost, OneHeaderAndTheBody) {
    const auto request = json_post(*url::parse("http://localhost:11434/api/show"), R"({"model":"a"})");
    EXPECT_EQ(request.method, HttpMethod::Post);
    EXPECT_EQ(request.headers, (std::vector<Header>{{"content-type", "application/json"}}));
    EXPECT_EQ(request.body, R"({"model":"a"})");
    EXPECT_FALSE(request.keyless_local);
    EXPECT_FALSE(request.stall_limit);
}

TEST(OllamaTags, NamesInTheAnswersOrder) {
    // Entries without a string under "name" are skipped one by one, while order and duplicates
    // stay. An empty list is a valid answer; a wrong outer shape or trailing text gives no list at
    // all.
    EXPECT_EQ(parse_tags(R"({"models":[{"name":"a"},{"model":"b"},{"name":5},"x",{"name":"a"}]})"),
              (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(parse_tags(R"( {"models":[]} )"), std::vector<std::string>{});
    for (std::string_view answer : {R"({"models":{}})", "[]", "<html>", R"({"models":[]} x)", R"({"other":[]})"}) {
        EXPECT_FALSE(parse_tags(answer)) << answer;
    }
}

TEST(OllamaNames, LatestTagAndSameModel) {
    EXPECT_EQ(with_latest_tag("qwen2.5"), "qwen2.5:latest");
    EXPECT_EQ(with_latest_tag("qwen2.5:7b"), "qwen2.5:7b");
    EXPECT_EQ(with_latest_tag("registry.local:5000/m"), "registry.local:5000/m");
    // Names are compared with the tag filled in, so plain "gemma3" means "gemma3:latest" and
    // differs from 4b. Letter case is ignored for ASCII only, as the last line shows.
    EXPECT_TRUE(same_model("gemma3", "GEMMA3:latest"));
    EXPECT_FALSE(same_model("gemma3:4b", "gemma3"));
    EXPECT_FALSE(same_model("gemma3:latest", "gemma3:latest2"));
    EXPECT_FALSE(same_model("é", "É"));
}

TEST(OllamaProgram, PathListSplitters) {
    EXPECT_EQ(split_windows_path_list(R"(C:\a;"C:\b;c";;rel)"), (std::vector<std::string>{R"(C:\a)", R"(C:\b;c)", "", "rel"}));
    EXPECT_EQ(split_path_list("/usr/bin::.:/opt/x"), (std::vector<std::string>{"/usr/bin", "", ".", "/opt/x"}));
}

TEST(OllamaProgram, FoundInTheDataFoldersOrOnAbsolutePathEntries) {
    test::TempDir temp;
    const auto root = temp.path();
    std::filesystem::create_directories(root / "data" / "Ollama");
    std::filesystem::create_directories(root / "bin" / "ollama");  // a folder is no hit
    std::filesystem::create_directories(root / "tools");
    // No entry of this path helps: bin/ollama is a folder, "relative" isn't absolute, and the part
    // after the last colon is empty.
    ProgramPlaces places{root / "data", (root / "bin").string() + ":relative:", std::nullopt};
    EXPECT_FALSE(program_found(places));
    test::write_file(root / "data" / "Ollama" / "ollama", "#!");
    EXPECT_TRUE(program_found(places));

    places.local_data.reset();
    EXPECT_FALSE(program_found(places));
    places.path_variable = (root / "bin").string() + ":" + (root / "tools").string();
    test::write_file(root / "real", "#!");
    std::filesystem::create_symlink(root / "real", root / "tools" / "ollama");  // a link is followed
    EXPECT_TRUE(program_found(places));
    places.path_variable.reset();
    EXPECT_FALSE(program_found(places));

    // The system's data folders: each absolute entry, in both of the data folder's places.
    std::filesystem::create_directories(root / "share" / "Programs" / "Ollama");
    // The folder "empty" was never created and simply misses. The first lookup fails because the
    // Ollama folder in share holds no program yet; the slash at the end of that entry doesn't
    // hinder the second.
    places.data_dirs_variable = "relative:" + (root / "empty").string() + ":" + (root / "share").string() + "/";
    EXPECT_FALSE(program_found(places));
    test::write_file(root / "share" / "Programs" / "Ollama" / "ollama", "#!");
    EXPECT_TRUE(program_found(places));
    places.data_dirs_variable = "share";
    EXPECT_FALSE(program_found(places)) << "a relative entry is skipped";
}

TEST(OllamaProgram, TheSystemsDataFoldersDefaultWhenUnsetOrEmpty) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        test::ScopedEnv data_dirs("XDG_DATA_DIRS", value);
        EXPECT_EQ(program_places().data_dirs_variable, std::string(default_data_dirs));
    }
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", "/opt/share");
    EXPECT_EQ(program_places().data_dirs_variable, "/opt/share");
}

TEST(OllamaPullLines, Meanings) {
    // An error outranks a status, even when its value isn't text. Progress needs total and
    // completed both as whole, non-negative numbers; otherwise the line falls back to its status,
    // and with no status field it means nothing. A status that isn't text becomes empty.
    const std::vector<std::pair<std::string_view, std::optional<PullLine>>> cases{
        {R"({"status":"pulling manifest"})", PullLine::Status{"pulling manifest"}},
        {R"({"status":"pulling x","digest":"d","total":1000,"completed":250})", PullLine::Progress{"pulling x", 250, 1000}},
        {R"({"total":1000,"completed":0})", PullLine::Progress{"", 0, 1000}},
        {R"({"status":"s","total":1000.5,"completed":1})", PullLine::Status{"s"}},
        {R"({"status":"s","total":"1000","completed":1})", PullLine::Status{"s"}},
        {R"({"total":-1,"completed":1})", std::nullopt},
        {R"({"status":7})", PullLine::Status{""}},
        {R"({"error":5,"status":"success"})", PullLine::Error{""}},
        {R"({"error":"pull model manifest: file does not exist"})", PullLine::Error{"pull model manifest: file does not exist"}},
        {"{}", std::nullopt},
        {"[1]", std::nullopt},
        {" \t\r", std::nullopt},
        {"not json", std::nullopt},
        {R"({"digest":"d"})", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(interpret_line(line), expected) << line;
}

TEST(OllamaPullLines, Percent) {
    EXPECT_EQ(percent(250, 1000), 25);
    EXPECT_EQ(percent(5, 0), 0);
    EXPECT_EQ(percent(1500, 1000), 100);
    EXPECT_EQ(percent(std::numeric_limits<uint64_t>::max(), 1), 100);
    // The product with 100 stops at the largest value instead of wrapping, so the division gives
    // 1; a wrapped product would give 0.
    EXPECT_EQ(percent(std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()), 1);
}

TEST(OllamaPullReader, SameLinesForEverySplit) {
    const std::string answer =
        "\xEF\xBB\xBF{\"status\":\"a\"}\r\n\r\n{\"status\":\"b\"}\rnot json\n{\"status\":\"success\"}\r\n{\"status\":\"tail\"}";
    const std::vector<PullLine> expected{PullLine::Status{"a"}, PullLine::Status{"b"}, PullLine::Status{"success"}};
    // The two cuts try each way to split the answer into three pieces, empty ones included, so
    // they also fall inside the byte order mark and between \r and \n. A lone \r ends a line too,
    // "not json" is dropped, and the tail never appears since no line end follows it.
    for (size_t first = 0; first <= answer.size(); ++first) {
        for (size_t second = first; second <= answer.size(); ++second) {
            PullReader reader;
            std::vector<PullLine> lines;
            for (auto piece : {answer.substr(0, first), answer.substr(first, second - first), answer.substr(second)}) {
                for (auto& line : reader.feed(piece)) lines.push_back(std::move(line));
            }
            ASSERT_EQ(lines, expected) << first << " " << second;
            EXPECT_TRUE(reader.succeeded());
        }
    }
}

TEST(OllamaPullReader, LongLinesAreDroppedWhole) {
    // With a limit of 16 the first line fits at 14 bytes.
    PullReader reader(16);
    EXPECT_EQ(reader.feed(R"({"status":"a"})"
                          "\n"),
              std::vector<PullLine>{PullLine::Status{"a"}});
    EXPECT_EQ(reader.feed(R"({"status":"far )"), std::vector<PullLine>{});
    // 15 bytes are held and 10 more make 25, so the whole line is dropped and reading resumes
    // after its newline with b.
    EXPECT_EQ(reader.feed(R"(too long"})"), std::vector<PullLine>{});
    // The c line looks complete at 14 bytes but waits for its line end; the next piece stretches
    // it past 16, and it is dropped.
    EXPECT_EQ(reader.feed("\n{\"status\":\"b\"}\n{\"status\":\"c\"}"), std::vector<PullLine>{PullLine::Status{"b"}});
    EXPECT_EQ(reader.feed(R"( and more than the limit"})"
                          "\n"),
              std::vector<PullLine>{});
}

TEST(OllamaPullReader, AByteOrderMarkOnlyCountsBeforeTheFirstLine) {
    // Lines well within the limit, so that only the mark decides.
    PullReader reader(64);
    EXPECT_EQ(reader.feed("\xEF\xBB\xBF{\"status\":\"a\"}\n"), std::vector<PullLine>{PullLine::Status{"a"}});
    // A later mark stays part of its line, which then yields nothing; the line after it is read as
    // usual.
    EXPECT_EQ(reader.feed("\xEF\xBB\xBF{\"status\":\"d\"}\n"), std::vector<PullLine>{});
    EXPECT_EQ(reader.feed("{\"status\":\"d\"}\n"), std::vector<PullLine>{PullLine::Status{"d"}});
}

TEST(OllamaPullReader, ProgressWithoutRepeats) {
    PullReader reader;
    const auto post = [&](PullLine line) { return reader.progress(line, 9); };
    EXPECT_EQ(post(PullLine::Status{"pulling manifest"}), (AppEvent::OllamaPullProgress{"pulling manifest", std::nullopt, 9}));
    EXPECT_EQ(post(PullLine::Progress{"pulling x", 250, 1000}), (AppEvent::OllamaPullProgress{"pulling x", 25, 9}));
    EXPECT_EQ(post(PullLine::Progress{"pulling x", 250, 1000}), std::nullopt);
    // 251 of 1000 rounds down to 25, which was already posted; 260 gives 26. The status after that
    // has the same text but no percent, so it counts as new.
    EXPECT_EQ(post(PullLine::Progress{"pulling x", 251, 1000}), std::nullopt);
    EXPECT_EQ(post(PullLine::Progress{"pulling x", 260, 1000}), (AppEvent::OllamaPullProgress{"pulling x", 26, 9}));
    EXPECT_EQ(post(PullLine::Status{"pulling x"}), (AppEvent::OllamaPullProgress{"pulling x", std::nullopt, 9}));
    EXPECT_EQ(post(PullLine::Error{"x"}), std::nullopt);
}

}  // namespace
}  // namespace vellumary::providers::ollama_setup
