// test-labels: window threads
// A ready window's threads, cache folder and hot-folder lock, and the tear-down that ends
// them: for a new document and at the end.
#include <gtest/gtest.h>

#include "support/window_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QPointer>

#include <memory>

#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

struct teardown_test : windowtest::window_test {
  std::unique_ptr<QGraphicsScene> scene;
  qvfilter_args args;
  void SetUp() override {
    window_test::SetUp();
    scene = std::make_unique<QGraphicsScene>();
    qvfilter_default_args(&args);
    add_printer();
  }
  void TearDown() override {
    scene.reset();
    window_test::TearDown();
  }
  // whether another holder could take the hot-folder lock now
  static bool lock_free(const QString &path) {
    int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }
  QString own_cache() const {
    return data_dir() + QString("/cache/preview_pid%1").arg(QCoreApplication::applicationPid());
  }
};

TEST_F(teardown_test, the_tear_down_joins_the_threads_frees_the_sources_and_removes_the_cache) {
  // a dead process with this id left its folder behind
  QDir().mkpath(own_cache() + "/old");
  orvtest::write_file((own_cache() + "/old/page.png").toStdString(), "stale");
  auto m = std::make_unique<Main>(scene.get(), &args);
  ASSERT_EQ(m->initPrintjobClass(true, false), 0) << log_text();
  ASSERT_EQ(m->initMainClass(), 0);
  QPointer<InputThread> threads[3] = {m->inputThread, m->hiresThread, m->refineThread};
  const char *names[3] = {"inputThread", "hiresThread", "refineThread"};
  const int modes[3] = {2, 2, 3};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads[i]);
    EXPECT_EQ(threads[i]->objectName(), names[i]);
    EXPECT_EQ(threads[i]->mode, modes[i]);
    EXPECT_TRUE(threads[i]->isRunning());
  }
  EXPECT_NE(m->printjobSource, nullptr);
  EXPECT_EQ(m->cacheDir.absolutePath(), QDir(own_cache()).absolutePath());
  EXPECT_FALSE(QFile::exists(own_cache() + "/old"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(own_cache()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // the hot folder is this Mosaicor's while it runs
  EXPECT_TRUE(m->hotfolderLockOk);
  EXPECT_EQ(m->hotfolderLockPath, data_dir() + "/hotfolderLock.lck");
  EXPECT_FALSE(lock_free(m->hotfolderLockPath));
  // the default hot folder "inbox" beside the lock, made for this account only
  EXPECT_EQ(m->hotfolderWatcher.directories(), QStringList{data_dir() + "/inbox"});
  ASSERT_EQ(::stat(QFile::encodeName(data_dir() + "/inbox").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // a new document: new threads on the same job, the input thread now walks the files
  orvtest::write_file((own_cache() + "/notes.txt").toStdString(), "x");
  imageSource *jobs = m->printjobSource;
  QMetaObject::invokeMethod(m.get(), "newDocument");
  for (auto &t : threads) EXPECT_FALSE(t);
  ASSERT_NE(m->inputThread, nullptr);
  EXPECT_EQ(m->inputThread->mode, 2);
  EXPECT_TRUE(m->refineThread->isRunning());
  EXPECT_EQ(m->printjobSource, jobs);
  EXPECT_EQ(m->undolist.size(), 1);
  EXPECT_TRUE(QDir(own_cache()).exists());
  EXPECT_FALSE(QFile::exists(own_cache() + "/notes.txt"));

  // the end: every thread joined, every source freed, the folder gone whatever it holds
  QPointer<InputThread> second[3] = {m->inputThread, m->hiresThread, m->refineThread};
  orvtest::write_file((own_cache() + "/notes.txt").toStdString(), "x");
  const QString lock = m->hotfolderLockPath;
  m.reset();
  for (auto &t : second) EXPECT_FALSE(t);
  EXPECT_FALSE(QDir(own_cache()).exists());
  EXPECT_TRUE(lock_free(lock));
  EXPECT_EQ(args.configuration, nullptr);
  // a controller that became ready remembers its settings
  EXPECT_NE(orvtest::read_file((data_dir() + "/settings.ini").toStdString()).find("measure="), std::string::npos);
}

TEST_F(teardown_test, a_second_mosaicor_does_not_take_the_hot_folder_nor_follow_a_left_link) {
  QDir().mkpath(data_dir() + "/cache");
  // a link where the cache folder goes: removed, and what it points at is left alone
  const QString outside = QString::fromStdString(root) + "/outside";
  QDir().mkpath(outside);
  orvtest::write_file((outside + "/keep.png").toStdString(), "keep");
  ASSERT_TRUE(QFile::link(outside, own_cache()));
  const QString path = data_dir() + "/hotfolderLock.lck";
  int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  QDir().mkpath(data_dir() + "/inbox");
  {
    Main m(scene.get(), &args);
    ASSERT_EQ(m.initPrintjobClass(true, false), 0) << log_text();
    ASSERT_EQ(m.initMainClass(), 0);
    EXPECT_FALSE(m.hotfolderLockOk);
    EXPECT_EQ(m.hotfolderPath, data_dir() + "/inbox");
    EXPECT_FALSE(QFileInfo(own_cache()).isSymLink());
    EXPECT_TRUE(QFileInfo(own_cache()).isDir());
  }
  EXPECT_TRUE(QFile::exists(outside + "/keep.png"));
  ::close(fd);
}

}  // namespace
