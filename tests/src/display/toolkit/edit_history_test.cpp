// The edit's undo store keeps records of any size; over its cap it drops the oldest records, never
// the one just made.
#include "src/display/toolkit/edit_history.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumary::toolkit {
namespace {

// The removed text is one letter repeated, so its first byte tells which step came back.
EditStep step_removing(std::size_t bytes, char fill) { return {0, 1, SecretString(std::string(bytes, fill))}; }

// Takes the newest step off the history; an empty result means nothing was left to undo.
std::string undone(EditHistory& history) {
    auto step = history.take_undo();
    return step ? std::string(step->removed.view().substr(0, 1)) : "";
}

TEST(EditHistory, OverTheCapTheOldestRecordsGoFirstAndTheNewestStays) {
    // A record is counted with its struct as well as its text, so the cap below holds three of
    // these.
    const std::size_t record = sizeof(EditStep) + 100;
    EditHistory history(3 * record);
    for (char fill : std::string("abcd")) history.record(step_removing(100, fill));
    EXPECT_EQ(history.undo_steps(), 3u) << "the oldest of four went";
    EXPECT_LE(history.bytes(), 3 * record);
    // Its text alone is ten times a whole record, so b, c and d all go to make room.
    history.record(step_removing(10 * record, 'e'));
    EXPECT_EQ(history.undo_steps(), 1u) << "a record larger than the cap is kept alone";
    EXPECT_EQ(history.take_undo()->removed.size(), 10 * record);
    EXPECT_EQ(history.bytes(), 0u);
}

TEST(EditHistory, UndoneStepsRedoUntilANewEditAndKeepTheirOrder) {
    EditHistory history;
    for (char fill : std::string("abc")) history.record(step_removing(3, fill));
    EXPECT_EQ(undone(history), "c");
    // The caller supplies the redo step itself; capitals tell these from the recorded ones.
    history.push_redo(step_removing(1, 'C'));
    EXPECT_EQ(undone(history), "b");
    history.push_redo(step_removing(1, 'B'));
    EXPECT_EQ(std::string(history.take_redo()->removed.view()), "B");
    // Here a is left to undo and C to redo; recording x drops C and leaves x above a.
    history.record(step_removing(2, 'x'));
    EXPECT_EQ(history.redo_steps(), 0u) << "a new edit forgets what could be redone";
    EXPECT_EQ(undone(history), "x");
    EXPECT_EQ(undone(history), "a");
    EXPECT_EQ(undone(history), "");
}

}  // namespace
}  // namespace vellumary::toolkit
