// Without administrator rights the profile dialog's changes go to the background service:
// the request with the account's staged profile files (or an imported colour space), the
// wait for its own end in a small window that keeps the dialog live, and the service's
// answer.
#include "core/os/core.h"
#include "configtool/profiles.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <thread>

#include "core/config/prefs.h"
#include "core/config/profile_stage.h"
#include "core/config/service_request.h"
#include "core/config/status.h"
#include "core/os/results.h"
#include "platform/service_pipe.h"
#include "platform/win32.h"

namespace {

// the pipe call on a thread of its own: the window stays live while the service checks
struct pipe_call {
  std::string text, answer;
  DWORD sent = 0;
  std::atomic<bool> done{false};
};

}  // namespace

int ProfilePrefs::send_request(const service_profile *profile, QString *why) {
  const std::string id = service_request_id();
  std::string text;
  int records = 0;
  const int built = id.empty() ? RES_NO_MEMORY : service_request_build(prefs, id, &text, &records, false, profile);
  if (built != 0) {
    *why = tr("The request could not be made (error %1).").arg(built);
    return built;
  }
  if (text.size() > SERVICE_REQUEST_LIMIT) {
    *why = tr("The change is larger than the background service takes (1 MiB).");
    return RES_BAD_DATA;
  }
  QDialog wait(this);
  wait.setObjectName("service_wait");
  wait.setWindowTitle("Orvantis");
  auto *label = new QLabel(tr("Sending the change to the background service..."), &wait);
  label->setObjectName("label_service_wait");
  label->setTextFormat(Qt::PlainText);
  auto *cancel = new QPushButton(tr("Cancel"), &wait);
  cancel->setObjectName("button_service_cancel");
  auto *column = new QVBoxLayout(&wait);
  column->addWidget(label);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(cancel);
  column->addLayout(row);

  auto call = std::make_shared<pipe_call>();
  call->text = text;
  const int limit = service_wait_limit;
  std::thread([call, limit] {
    call->sent = platform::service_pipe_call(SERVICE_PIPE_NAME, call->text, &call->answer, 65536, limit);
    call->done = true;
  }).detach();

  enum { sending, applying, ended } stage = sending;
  int outcome = RES_TIMEOUT;
  std::string short_name, last_message;
  QElapsedTimer waited, polled;
  waited.start();
  polled.start();
  QEventLoop loop;
  QTimer tick;
  bool cancelled = false;
  connect(cancel, &QPushButton::clicked, &loop, [&] {
    cancelled = true;
    loop.quit();
  });
  connect(&wait, &QDialog::rejected, &loop, [&] {
    cancelled = true;
    loop.quit();
  });
  connect(&tick, &QTimer::timeout, &loop, [&] {
    if (stage == sending && call->done) {
      service_reply reply;
      if (call->sent != ERROR_SUCCESS || !service_reply_parse(call->answer, &reply)) {
        g_os->errormessage("ProfilePrefs::send_request: no answer of the service - error %d", static_cast<int>(call->sent));
        stage = ended;
      } else if (!reply.accepted || reply.records.empty()) {
        *why = tr("The background service refused the change: %1").arg(QString::fromUtf8(reply.reason.c_str()));
        outcome = RES_WRITE_FAILED;
        stage = ended;
      } else {
        // the configuration that went with it is stored as the service stores it
        if (config_class *c = prefs->get_configs()->get_config(prefs->get_selected_config())) c->changed = 0;
        short_name = reply.records[0].short_name;
        label->setText(tr("The background service accepted the change and applies it..."));
        stage = applying;
      }
    }
    if (stage == applying && polled.elapsed() >= 500) {
      polled.restart();
      char message[1024];
      message[0] = 0;
      // the run ends with its own request, never a stale Ready
      const int state = prefs->get_status(short_name.c_str(), nullptr, sizeof message, message, id.c_str());
      if (message[0] && last_message != message) {
        last_message = message;
        label->setText(QString::fromUtf8(message));
      }
      if (state == STATUS_READY) outcome = 0;
      if (state == STATUS_FAILURE) {
        *why = tr("The background service could not apply the change: %1").arg(QString::fromUtf8(message));
        outcome = RES_WRITE_FAILED;
      }
      if (state == STATUS_READY || state == STATUS_FAILURE) stage = ended;
    }
    if (stage != ended && waited.elapsed() > limit) stage = ended;
    if (stage == ended) loop.quit();
  });
  wait.open();
  tick.start(50);
  loop.exec();
  tick.stop();
  wait.hide();
  if (cancelled && stage != ended) {
    // the service takes or refuses the request whatever this dialog does: only the wait ends
    *why = stage == applying ? tr("The wait was cancelled: the background service goes on with the change.")
                             : tr("The wait was cancelled: the background service may still take the change.");
    return RES_CANCELLED;
  }
  if (outcome == RES_TIMEOUT) {
    if (stage == applying) g_os->errormessage("ProfilePrefs::send_request: timeout waiting for status");
    *why = "Timeout - make sure that OrvantisService is running";
  }
  return outcome;
}

int ProfilePrefs::commit_profiles(int result) {
  if (!profile_stage_active()) return result;
  if (result == 0) {
    QString why;
    const int sent = send_request(nullptr, &why);
    if (sent == RES_CANCELLED) message(why, MB_OK | MB_ICONINFORMATION);
    else if (sent != 0)
      message(tr("The background service has not applied the change of the colour profiles.\n\n%1").arg(why),
              MB_OK | MB_ICONERROR);
  }
  // what the service wrote, or the shared files as they were
  profile_stage_close();
  prefs->rescan_papers();
  return result;
}
