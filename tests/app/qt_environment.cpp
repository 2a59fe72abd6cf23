// One QApplication for the whole test program, on the offscreen platform so
// that real widgets work without a display. The program also runs in a
// working directory and a configuration home of its own, so a settings window
// that saves on hiding writes nothing outside them.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/test_files.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    work_dir_ = std::make_unique<kvmail::test::TempWorkDir>();
    ::setenv("XDG_CONFIG_HOME", (work_dir_->path() / "config").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
    work_dir_.reset();
  }

 private:
  int argc_ = 1;
  char name_[10] = "app_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<kvmail::test::TempWorkDir> work_dir_;
  std::unique_ptr<QApplication> app_;
};

// GoogleTest owns registered environments.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
