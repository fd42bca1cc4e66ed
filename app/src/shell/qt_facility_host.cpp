/*
 * Shows message boxes and file pickers over the window, opens addresses through the desktop and
 * reports the window's state. The two dialogs work alike: each is made on the heap, opened without
 * blocking, answers through its `done` callback when it finishes, and deletes itself on close.
 * Addresses are filtered by scheme before the desktop gets them.
 */
#include "shell/qt_facility_host.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "shell/main_window.h"

namespace dorvex::shell {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void QtFacilityHost::show_message(const MessageRequest& request, std::function<void(std::string)> done) {
  auto* box = new QMessageBox(window_);
  box->setAttribute(Qt::WA_DeleteOnClose, true);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(q(request.title));
  // Texts from the page are shown as they are, never as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(q(request.message));
  box->setIcon(request.kind == "error"     ? QMessageBox::Critical
               : request.kind == "warning" ? QMessageBox::Warning
                                           : QMessageBox::Information);
  QPushButton* ok = box->addButton(q(request.ok_label), QMessageBox::AcceptRole);
  QPushButton* cancel = nullptr;
  if (request.cancel_label) cancel = box->addButton(q(*request.cancel_label), QMessageBox::RejectRole);
  // A warning asks before a step that removes or interrupts something: Enter
  // alone must not take it, so its safe answer is the default.
  box->setDefaultButton(cancel && request.kind == "warning" ? cancel : ok);
  // Escape counts as a click on this button, so a box with OK alone can still be dismissed from
  // the keyboard.
  box->setEscapeButton(cancel ? static_cast<QAbstractButton*>(cancel) : ok);

  // The box outlives this call, so the labels are copied: `request` is a reference that may be
  // gone when the user answers.
  const std::string ok_label = request.ok_label;
  // Without a cancel label both answers are the OK label. With "Delete" and "Keep" as the labels,
  // a click on Delete answers "Delete" and Escape answers "Keep".
  const std::string cancel_label = request.cancel_label.value_or(request.ok_label);
  QObject::connect(box, &QMessageBox::finished, box, [box, ok, ok_label, cancel_label, done] {
    done(box->clickedButton() == ok ? ok_label : cancel_label);
  });
  box->open();
}

void QtFacilityHost::pick_paths(const OpenRequest& request, std::function<void(std::vector<std::string>)> done) {
  auto* dialog = new QFileDialog(window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setWindowModality(Qt::WindowModal);
  if (request.title) dialog->setWindowTitle(q(*request.title));
  if (request.default_path) dialog->setDirectory(q(*request.default_path));
  if (request.directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    std::vector<std::string> paths;
    if (result == QDialog::Accepted) {
      for (const QString& p : dialog->selectedFiles()) paths.push_back(p.toStdString());
    }
    // A cancelled dialog still answers, with an empty list, so the caller is not left waiting.
    done(std::move(paths));
  });
  dialog->open();
}

Status QtFacilityHost::open_address(const std::string& address) {
  const QUrl url(q(address), QUrl::StrictMode);
  // QUrl gives the scheme in lower case, so "HTTPS" passes the check below; an address without a
  // scheme gives an empty one and is refused.
  const QString scheme = url.scheme();
  if (!url.isValid() || !(scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")) {
    return fail("address not allowed by the open pattern: " + address);
  }
  if (!QDesktopServices::openUrl(url)) return fail("no program could open " + address);
  return {};
}

WindowState QtFacilityHost::window_state() const { return window_->state(); }

// qVersion() names the Qt library loaded at run time, which can be newer than the one compiled
// against.
std::string QtFacilityHost::shell_version() const { return qVersion(); }

}  // namespace dorvex::shell
