// test-labels: canvas
// The window's side of the page scene: the tool bar's table and dispatch, the rulers,
// shrink, wheel and zoom steps, full page, the selection companion and the geometry
// boxes, the periodic timer, the render list, the import progress, the PDF import
// options, and the hot folder.
#include <gtest/gtest.h>

#include "support/canvas_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QErrorMessage>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>

#include "mosaicor/app/sources/pdf_source.h"
#include "mosaicor/app/widgets/qdruler.h"
#include "platform/answers.h"
#include "platform/win32_ui.h"

namespace {

using canvastest::canvas_test;

// stands in for the workers that load files and read PDF pages
class load_recorder : public QObject {
  Q_OBJECT
 public:
  QList<QPair<QString, int>> loads;
  QList<qint64> load_sizes;  // the file's size when the load was asked for
  QList<QList<int>> reads;
 public Q_SLOTS:
  void slot_loadExternalImage(QString path, int modeflags) {
    loads.append({path, modeflags});
    load_sizes.append(QFileInfo(path).size());
  }
  void slot_read_pdf_pages(int doc, int first, int last) { reads.append({doc, first, last}); }
};

int pushes(const QStringList &log) { return int(log.count("on_signalPushUndostack")); }

// turns the event loop until the condition holds or the time is up
bool waitFor(const std::function<bool()> &done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST_F(canvas_test, the_tool_bar_table_names_21_actions_and_dispatches_them) {
  const char *names[] = {"actionDown",       "actionUp",         "actionDelete",    "actionToBack",     "actionToFront",
                         "actionRotate",     "actionCopy",       "actionPaste",     "actionFit",        "actionCenter",
                         "actionCenterH",    "actionZoomIn",     "actionZoomOut",   "actionDeletePage", "actionPrint",
                         "actionPrintExit",  "actionCancel",     "actionOriginalScale", "actionUndo",   "actionDeleteAll",
                         "actionFillPage"};
  for (int id = 0; id < 21; ++id) EXPECT_EQ(Main::toolbarActionId(names[id]), id) << names[id];
  EXPECT_EQ(Main::toolbarActionId("actionNothing"), 255);
  EXPECT_EQ(Main::toolbarActionId(""), 255);

  // the set-up sorts the form's actions by kind
  EXPECT_EQ(m->pasteAction ? m->pasteAction->objectName() : QString(), "actionPaste");
  EXPECT_EQ(m->undoAction ? m->undoAction->objectName() : QString(), "actionUndo");
  for (QAction *a : m->objectActions) EXPECT_EQ(Main::toolbarActionId(a->objectName()) == 255, false);

  const struct {
    const char *name;
    const char *slot;
  } rows[] = {{"actionRotate", "on_but_rotate_clicked"},
              {"actionCopy", "on_but_copy_clicked"},
              {"actionPaste", "on_but_paste_clicked"},
              {"actionFit", "on_button_fittopage_clicked"},
              {"actionCenter", "on_button_vcenter_clicked"},
              {"actionCenterH", "on_button_hcenter_clicked"},
              {"actionZoomIn", "zoomIn"},
              {"actionZoomOut", "zoomOut"},
              {"actionDeletePage", "on_button_removepage_clicked"},
              {"actionOriginalScale", "on_button_set_original_size_clicked"},
              {"actionUndo", "undo"},
              {"actionFillPage", "on_button_fillpage_clicked"}};
  for (const auto &r : rows) {
    QAction a(r.name);
    a.setObjectName(r.name);
    m->slotLog.clear();
    m->tb_actionTriggered(&a);
    EXPECT_TRUE(m->slotLog.contains(r.slot)) << r.name << ": " << m->slotLog.join(',').toStdString();
  }
  QAction stranger("x");
  stranger.setObjectName("actionStranger");
  m->slotLog.clear();
  m->tb_actionTriggered(&stranger);
  EXPECT_EQ(m->slotLog, QStringList({"tb_actionTriggered:actionStranger"}));
}

TEST_F(canvas_test, stacking_actions_move_each_selected_object_once_and_push_one_entry) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  QList<ImageItem *> items;
  for (int i = 0; i < 3; ++i) items << place(img, p, 10 * i, 0, 400, 300);
  scene->renumberZ();
  // the object and its companion are both selected: one step, not two
  select(items[0]);
  QAction up("actionUp");
  up.setObjectName("actionUp");
  m->slotLog.clear();
  m->tb_actionTriggered(&up);
  EXPECT_EQ(items[0]->zValue(), 200);
  EXPECT_EQ(items[1]->zValue(), 100);
  EXPECT_EQ(pushes(m->slotLog), 1);
  EXPECT_TRUE(m->slotLog.contains("refreshPageThumbnail:0"));
}

TEST_F(canvas_test, rulers_toggle_twice_back_shrink_keeps_one_unit) {
  const QMargins before = m->editor->rulerMargins();
  EXPECT_EQ(before, QMargins(35, 35, 0, 0));
  const bool checked = m->rulersAction->isChecked();
  QMetaObject::invokeMethod(m.get(), "toggleRulers");
  EXPECT_EQ(m->editor->rulerMargins(), QMargins(0, 0, 0, 0));
  EXPECT_TRUE(m->editor->hRuler->isHidden());
  EXPECT_TRUE(m->editor->unitLabel->isHidden());
  QMetaObject::invokeMethod(m.get(), "toggleRulers");
  EXPECT_EQ(m->editor->rulerMargins(), before);
  EXPECT_FALSE(m->editor->vRuler->isHidden());
  EXPECT_EQ(m->rulersAction->isChecked(), checked);

  scene->setSceneRect(0, 0, 400, 200);
  QMetaObject::invokeMethod(m.get(), "shrink");
  EXPECT_EQ(scene->sceneRect(), QRectF(0, 0, 300, 150));
  scene->setSceneRect(0, 0, 1, 1);
  QMetaObject::invokeMethod(m.get(), "shrink");
  EXPECT_EQ(scene->sceneRect(), QRectF(0, 0, 1, 1));
}

void wheel(QWidget *w, int delta, Qt::KeyboardModifiers mods) {
  const QPointF at(50, 50);
  QWheelEvent e(at, w->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

TEST_F(canvas_test, the_wheel_with_control_zooms_one_step_and_steps_cancel) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 400, 300);
  ImageItem *c = select(it);
  const double scale0 = m->editor->transform().m11();
  const double zoom0 = Main::zoomFactor;
  wheel(viewport(), 60, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(m->editor->transform().m11(), scale0);
  EXPECT_DOUBLE_EQ(Main::zoomFactor, zoom0);
  EXPECT_TRUE(m->slotLog.contains("on_editor_zoomed"));
  wheel(viewport(), -360, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(m->editor->transform().m11(), scale0 * 0.8);
  EXPECT_DOUBLE_EQ(Main::zoomFactor, zoom0 * 0.8);
  // the handles keep their 8 view pixels
  EXPECT_NEAR(c->handles[0]->rect().width() * Main::zoomFactor * it->scale, 8, 1e-9);
  QMetaObject::invokeMethod(m.get(), "zoomIn");
  EXPECT_NEAR(m->editor->transform().m11(), scale0, 1e-12);
  EXPECT_NEAR(Main::zoomFactor, zoom0, 1e-12);
  // an empty document does not zoom
  m->sceneitems.clear();
  scene->clear();
  qDeleteAll(m->document.pages);
  m->document.pages.clear();
  QMetaObject::invokeMethod(m.get(), "zoomOut");
  QMetaObject::invokeMethod(m.get(), "zoomFullPage");
  EXPECT_NEAR(Main::zoomFactor, zoom0, 1e-12);
}

TEST_F(canvas_test, full_page_fits_the_expanded_paper_into_the_view) {
  add_sheet(827, 1169);
  m->document.borderless = true;
  m->borderlessExpansion = 4;
  const QRectF visible = m->editor->mapToScene(m->editor->viewport()->rect()).boundingRect();
  const double cw = 827 + 50, ch = 1169 + 50;
  const double f = std::min(visible.width() / (1.04 * cw), visible.height() / (1.04 * ch));
  const double scale0 = m->editor->transform().m11(), zoom0 = Main::zoomFactor;
  QMetaObject::invokeMethod(m.get(), "zoomFullPage");
  EXPECT_NEAR(m->editor->transform().m11(), scale0 * f, 1e-9);
  EXPECT_NEAR(Main::zoomFactor, zoom0 * f, 1e-9);
  EXPECT_EQ(scene->sceneRect(), QRectF(0, 0, 200 + cw, 200 + ch));
  // the rulers start at the paper and span it
  const QPointF corner = m->editor->mapFromScene(QPointF(100, 100));
  EXPECT_NEAR(m->editor->hRuler->origin(), corner.x(), 1);
  EXPECT_NEAR(m->editor->hRuler->length(), 827 * scale0 * f, 1.5);
  EXPECT_NEAR(m->editor->hRuler->rulerZoom(), Main::zoomFactor * 10 / Main::unitFactor, 1e-9);
}

TEST_F(canvas_test, one_companion_per_item_and_the_geometry_boxes_in_centimetres) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 100, 75, Qt::red);
  ImageItem *it = place(img, p, 50, 20, 100, 75);
  Main::unitFactor = 2.54;
  ImageItem *c = select(it);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->isControlItem);
  EXPECT_EQ(c->zValue(), it->zValue() + Z_CONTROL);
  EXPECT_NE(c->object, it->object);
  m->itemSelectionChanged(it);
  EXPECT_EQ(select(it), c);
  int controls = 0;
  for (QGraphicsItem *g : scene->items())
    if (auto *i = dynamic_cast<ImageItem *>(g); i && i->isControlItem) ++controls;
  EXPECT_EQ(controls, 1);
  EXPECT_FALSE(m->ui.measureBox->isHidden());
  EXPECT_EQ(scene->currentObject, it->object);
  // 100 scene units wide read 2.54 cm
  EXPECT_NEAR(m->ui.spinW->value(), 2.54, 1e-9);
  EXPECT_NEAR(m->ui.spinX->value(), 1.27, 1e-9);
  // in inches the boxes and the rulers follow
  m->inchAction->trigger();
  EXPECT_NEAR(m->ui.spinW->value(), 1.0, 1e-9);
  EXPECT_NEAR(m->editor->hRuler->rulerZoom(), Main::zoomFactor * 10, 1e-9);
  m->cmAction->trigger();
  EXPECT_NEAR(m->ui.spinW->value(), 2.54, 1e-9);
  // moving the object moves the companion; the companion does not carry its object
  m->setItemPos(it, it->pos() + QPointF(10, 0));
  EXPECT_EQ(c->pos(), it->pos());
  it->syncObjectPosition(true);
  EXPECT_TRUE(it->changed);
  EXPECT_NEAR(it->object->x, 60, 1e-9);
  const QPointF at = it->pos();
  m->setItemPos(c, at + QPointF(50, 0));
  EXPECT_EQ(it->pos(), at);
  // a move that ends where it started changes nothing
  m->setItemPos(c, at);
  it->changed = false;
  it->syncObjectPosition(true);
  EXPECT_FALSE(it->changed);

  // deselecting the last selected object hides the box and forgets the record
  scene->clearSelection();
  m->itemSelectionChanged(it);
  EXPECT_FALSE(c->isVisible());
  EXPECT_TRUE(m->ui.measureBox->isHidden());
  EXPECT_EQ(scene->currentObject, nullptr);
}

TEST_F(canvas_test, the_timer_pushes_an_entry_only_for_changed_items) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *a = place(img, p, 0, 0, 400, 300);
  ImageItem *b = place(img, p, 10, 0, 400, 300);
  m->slotLog.clear();
  m->timerevent();
  EXPECT_EQ(pushes(m->slotLog), 0);
  EXPECT_FALSE(m->slotLog.contains("refreshPageThumbnail:0"));
  a->changed = b->changed = true;
  m->timerevent();
  EXPECT_EQ(pushes(m->slotLog), 1);
  EXPECT_FALSE(a->changed || b->changed);
  EXPECT_TRUE(m->timer.isActive());
  EXPECT_EQ(m->timer.interval(), 500);
  m->timer.stop();
}

TEST_F(canvas_test, the_render_list_drops_what_is_gone_and_lowers_what_became_smaller) {
  page *p = add_sheet();
  image *shown_img = add_image(SOURCE_PRINTJOB, 400, 300, 200, 150, Qt::red);
  image *gone = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::blue);
  ImageItem *it = place(shown_img, p, 100, 100, 200, 150);
  ASSERT_TRUE(it);
  // the view shows the item at 1 view pixel per scene unit: 200 pixels over 2 inches
  Main::zoomFactor = 1.0;
  render_list &cur = m->document.render_lists[m->document.render_flag];
  renderinfo high;
  high.index = shown_img->index;
  high.dpi[0] = 400;  // more than the screen needs: lowered to the level in use
  renderinfo off;
  off.index = gone->index;
  off.dpi[0] = 100;
  cur = {high, off};
  const int flag = m->document.render_flag;
  m->updateRenderinfo();
  EXPECT_NE(m->document.render_flag, flag);
  const render_list &now = m->document.render_lists[m->document.render_flag];
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].index, shown_img->index);
  // 100 dpi wanted: the level rule gives the 200-dpi level; a lower order stays as it is
  EXPECT_EQ(now[0].dpi[0], 200);
  EXPECT_EQ(shown_img->tiles[0].ordered, 200);
  renderinfo low = now[0];
  low.dpi[0] = 50;
  m->document.render_lists[m->document.render_flag] = {low};
  m->updateRenderinfo();
  EXPECT_EQ(m->document.render_lists[m->document.render_flag][0].dpi[0], 50);
  // an item out of view: its entry goes
  m->setItemPos(it, QPointF(-5000, -5000));
  m->updateRenderinfo();
  EXPECT_TRUE(m->document.render_lists[m->document.render_flag].empty());
}

TEST_F(canvas_test, the_progress_closes_also_when_its_semaphore_is_busy) {
  m->slot_progressCounter("a.tif", 10);
  ASSERT_NE(m->progressDialog, nullptr);
  EXPECT_EQ(m->progressDialog->value(), 10);
  EXPECT_EQ(m->progressDialog->labelText(), "Importing file: a.tif");
  m->slot_progressCounter("a.tif", 100);
  EXPECT_EQ(m->progressDialog, nullptr);
  EXPECT_EQ(m->progressCounter, -100);
  // 100 without a dialog does nothing
  m->slot_progressCounter("a.tif", 100);
  EXPECT_EQ(m->progressDialog, nullptr);

  m->slot_progressCounter("b.tif", 5);
  ASSERT_NE(m->progressDialog, nullptr);
  // a nested call holds the semaphore: the close comes once the event loop turns
  ASSERT_TRUE(m->progressSemaphore.tryAcquire());
  m->slot_progressCounter("b.tif", 100);
  EXPECT_NE(m->progressDialog, nullptr);
  m->progressSemaphore.release();
  EXPECT_TRUE(waitFor([&] { return m->progressDialog == nullptr; }));
  // progress after the close opens a new dialog
  m->slot_progressCounter("c.tif", 50);
  EXPECT_NE(m->progressDialog, nullptr);
  m->slot_progressCounter("c.tif", 100);
  EXPECT_EQ(m->progressDialog, nullptr);
}

TEST_F(canvas_test, pdf_options_send_the_pages_in_order_with_the_import_flags) {
  load_recorder reader;
  m->pdfOptionsTarget = &reader;
  pdf_document doc;
  doc.name = "<b>report</b>";
  doc.page_count = 9;
  doc.doc_id = 7;
  // a person's answer: pages 6 to 2, shrunk to the sheet
  std::vector<platform::question> asked;
  std::string value = "6-2 shrink";
  int choice = IDOK;
  auto previous = platform::set_answer_provider([&](const platform::question &q, platform::answer &a) {
    asked.push_back(q);
    a.choice = choice;
    a.value = value;
    return true;
  });
  m->slot_request_PdfOptions(&doc);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "dialog_loadPDF");
  EXPECT_EQ(asked[0].text, "Importing document '<b>report</b>' with 9 pages");
  EXPECT_EQ(asked[0].proposal, "1-9");
  EXPECT_EQ(m->pdfOptionsResult, 0);
  EXPECT_EQ(doc.import_flags, 2 | 8 | 16);
  EXPECT_TRUE(waitFor([&] { return reader.reads.size() == 1; }));
  ASSERT_EQ(reader.reads.size(), 1);
  EXPECT_EQ(reader.reads[0], QList<int>({7, 2, 6}));

  // the form's own choices: all pages at their original size
  value.clear();
  m->slot_request_PdfOptions(&doc);
  EXPECT_EQ(doc.import_flags, 2 | 4 | 16);
  EXPECT_TRUE(waitFor([&] { return reader.reads.size() == 2; }));
  ASSERT_EQ(reader.reads.size(), 2);
  EXPECT_EQ(reader.reads[1], QList<int>({7, 1, 9}));

  // rejected: the record stays and nothing is asked of the worker
  doc.import_flags = 99;
  choice = IDCANCEL;
  m->slot_request_PdfOptions(&doc);
  EXPECT_EQ(m->pdfOptionsResult, -1);
  EXPECT_EQ(doc.import_flags, 99);
  QApplication::processEvents();
  EXPECT_EQ(reader.reads.size(), 2);
  platform::set_answer_provider(previous);
}

TEST_F(canvas_test, the_colour_space_warning_by_state) {
  EXPECT_TRUE(Main::colorspaceWarningText(0, false).isEmpty());
  EXPECT_TRUE(Main::colorspaceWarningText(6, false).isEmpty());
  EXPECT_TRUE(Main::colorspaceWarningText(2, true).contains("Adobe Reader"));
  for (int state = 3; state <= 5; ++state) EXPECT_FALSE(Main::colorspaceWarningText(state, true).contains("Adobe"));
  EXPECT_TRUE(Main::colorspaceWarningText(3, false).startsWith("<b>Warning:</b><br/>CMYK colorspace"));
  // states 0 and 1 only enable the actions; 2 shows the box
  m->printAction->setEnabled(false);
  m->slot_allPagesReceived(3, 1);
  EXPECT_TRUE(m->printAction->isEnabled());
  EXPECT_TRUE(m->relayout2Action->isEnabled());
  EXPECT_TRUE(questions.empty());
  m->slot_allPagesReceived(3, 2);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].text.find("100% CMYK"), std::string::npos);
}

TEST_F(canvas_test, error_messages_show_file_names_as_text) {
  m->slot_error_message("Load error", "cannot read <b>x</b>.tif");
  QApplication::processEvents();
  auto *text = m->errorMessage->findChild<QTextEdit *>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->toPlainText().contains("cannot read <b>x</b>.tif")) << text->toPlainText().toStdString();
}

// ---- the hot folder

struct hotfolder_test : canvas_test {
  QString hot, cache;
  load_recorder loader;
  void SetUp() override {
    canvas_test::SetUp();
    hot = QString::fromStdString(root) + "/hot";
    cache = QString::fromStdString(root) + "/cache";
    QDir().mkpath(hot);
    QDir().mkpath(cache);
    use(m.get());
  }
  void use(Main *w) {
    w->hotfolderPath = hot;
    w->cacheDir = QDir(cache);
    w->hotfolderLockPath = QString::fromStdString(root) + "/hotfolderLock.lck";
    w->hotfolderTarget = &loader;
  }
  void write(const QString &name, const QByteArray &bytes = "data") {
    QFile f(hot + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // passes over the folder until n files were handed over (or a time-out)
  void passes(Main *w, int n, int rounds = 3) {
    for (int i = 0; i < rounds || (int(loader.loads.size()) < n && i < 200); ++i) {
      w->watchDirModified(hot);
      QCoreApplication::processEvents();
      if (i >= rounds) QTest::qWait(50);
    }
  }
  QStringList names() const {
    QStringList out;
    for (const auto &l : loader.loads) out << QFileInfo(l.first).fileName() + ":" + QString::number(l.second);
    return out;
  }
};

TEST_F(hotfolder_test, files_move_to_numbered_names_and_load_by_suffix) {
  write("Scan.PDF");
  write("photo.JPG");
  write("holiday.2024.jpg");
  write("notes.txt");
  write("anim.gif");
  write(".half.jpg");
  passes(m.get(), 3);
  EXPECT_EQ(names(), QStringList({"Scan_000.PDF:4098", "holiday_000.jpg:2", "photo_000.JPG:2"}));
  EXPECT_TRUE(QFile::exists(hot + "/notes.txt"));
  EXPECT_TRUE(QFile::exists(hot + "/anim.gif"));
  EXPECT_TRUE(QFile::exists(hot + "/.half.jpg"));
  EXPECT_FALSE(QFile::exists(hot + "/holiday.2024.jpg"));
  EXPECT_EQ(QFileInfo(loader.loads[1].first).absolutePath(), QDir(cache).absolutePath());
  // a later file whose name already carries _000 gets the next number
  write("holiday_000.jpg");
  passes(m.get(), 4);
  ASSERT_EQ(loader.loads.size(), 4);
  EXPECT_EQ(QFileInfo(loader.loads[3].first).fileName(), "holiday_001.jpg");
}

TEST_F(hotfolder_test, a_file_still_being_written_is_taken_once_and_whole) {
  // The writer pauses before each piece and closes the file right after the last one: a
  // file taken while it is still open is taken short of its 80 bytes. (Whether the writer
  // process has ended is no measure: it may have closed the file and not yet been reaped.)
  QProcess writer;
  writer.start("/bin/sh", {"-c",
                           "exec 3>\"$0\"; i=0; while [ $i -lt 8 ]; do sleep 0.2; printf 0123456789 >&3; i=$((i+1)); "
                           "done; exec 3>&-",
                           hot + "/slow.tif"});
  ASSERT_TRUE(writer.waitForStarted());
  ASSERT_TRUE(waitFor([&] { return QFile::exists(hot + "/slow.tif"); }));
  while (writer.state() != QProcess::NotRunning) {
    m->watchDirModified(hot);
    QCoreApplication::processEvents();
    writer.waitForFinished(50);
  }
  passes(m.get(), 1);
  ASSERT_EQ(loader.loads.size(), 1);
  EXPECT_EQ(loader.load_sizes[0], 80);
  QFile taken(loader.loads[0].first);
  ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
  EXPECT_EQ(taken.readAll().size(), 80);
}

TEST_F(hotfolder_test, links_and_files_of_other_accounts_stay) {
  write("mine.png");
  write("theirs.png");
  ASSERT_EQ(::chown(QFile::encodeName(hot + "/theirs.png").constData(), 4321, 4321), 0);
  const QString outside = QString::fromStdString(root) + "/outside.png";
  QFile f(outside);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("secret");
  f.close();
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(hot + "/link.png").constData()), 0);
  passes(m.get(), 1, 4);
  EXPECT_EQ(names(), QStringList({"mine_000.png:2"}));
  EXPECT_TRUE(QFileInfo(hot + "/link.png").isSymLink());
  EXPECT_TRUE(QFile::exists(hot + "/theirs.png"));
  EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(hotfolder_test, only_the_holder_of_the_lock_takes_files) {
  // a second controller stands for a second Mosaicor: the lock is an flock of its own
  // open file, which two opens of one file contend for as two processes do
  Main other(scene.get(), &args);
  other.timer.stop();
  use(&other);
  ASSERT_TRUE(m->takeHotfolderLock());
  EXPECT_FALSE(other.takeHotfolderLock());
  write("a.png");
  write("b.png");
  for (int i = 0; i < 4; ++i) {
    other.watchDirModified(hot);
    m->watchDirModified(hot);
    other.watchDirModified(hot);
    QCoreApplication::processEvents();
  }
  passes(m.get(), 2);
  EXPECT_EQ(names(), QStringList({"a_000.png:2", "b_000.png:2"}));
  EXPECT_TRUE(other.slotLog.filter("getSavePath").isEmpty());
}

TEST_F(hotfolder_test, a_file_without_a_free_name_is_reported_once_and_not_retried) {
  for (int n = 0; n < 1000; ++n) {
    QFile f(cache + QString("/full_%1.png").arg(n, 3, 10, QChar('0')));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  write("full.png");
  passes(m.get(), 0, 3);
  EXPECT_TRUE(loader.loads.isEmpty());
  EXPECT_TRUE(QFile::exists(hot + "/full.png"));
  EXPECT_FALSE(m->fileAccessTimer.isActive());
  EXPECT_EQ(m->hotfolderReported.size(), 1);
}

}  // namespace

#include "canvas_test.moc"
