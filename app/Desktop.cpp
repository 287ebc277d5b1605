#include "app/Desktop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QUrl>

namespace app {

QStringList TDesktop::Execute(QFileDialog& dialog) {
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // A completion list left up by Return would stay above the window and
  // take its next click.
  while (QWidget* popup = QApplication::activePopupWidget())
    if (!popup->close()) break;
  return accepted ? dialog.selectedFiles() : QStringList();
}

bool TDesktop::RunDialog(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

void TDesktop::ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                           const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

void TDesktop::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

QString QtNameFilter(const QString& designFilter) {
  const QString description = designFilter.section(QLatin1Char('|'), 0, 0);
  const QStringList patterns =
      designFilter.section(QLatin1Char('|'), 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void ClearFileName(QFileDialog& dialog) {
  // The names are those of the widgets inside Qt's own dialog; a native
  // dialog has neither.
  if (auto* files = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")))
    if (files->selectionModel()) files->selectionModel()->clearSelection();
  if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
}

TDesktop& SystemDesktop() {
  static TDesktop desktop;
  return desktop;
}

}  // namespace app
