#ifndef VANDRUSK_TESTS_CONSOLE_CONSOLE_FIXTURE_H_
#define VANDRUSK_TESTS_CONSOLE_CONSOLE_FIXTURE_H_

/// A memory device of a given size set up as the console, for the screen and
/// keyboard tests.

#include <memory>

#include <gtest/gtest.h>

#include "console/screen.h"
#include "support/memory_device.h"

class ConsoleFixture : public testing::Test {
 protected:
  /// A fresh console of `columns` x `rows`; a wait for a key that the script
  /// never supplies ends the test after `starveAfterSleeps` empty sleeps.
  void Use(int columns, int rows, int starveAfterSleeps = 100000) {
    dev_ = std::make_unique<MemoryDevice>(columns, rows);
    dev_->starveAfterSleeps = starveAfterSleeps;
    SetUpConsole(dev_.get());
  }

  void ExpectCursor(int row, int column) {
    EXPECT_EQ(dev().cursorRow(), row);
    EXPECT_EQ(dev().cursorColumn(), column);
  }

  MemoryDevice& dev() { return *dev_; }

 private:
  std::unique_ptr<MemoryDevice> dev_;
};

#endif  // VANDRUSK_TESTS_CONSOLE_CONSOLE_FIXTURE_H_
