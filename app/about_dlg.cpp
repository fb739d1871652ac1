/*
 * Lays out a fixed-size box in its constructor: an icon, a version line, a logo and one button,
 * placed in dialog units. Nothing is kept in members, since the parent link makes the dialog own
 * its widgets, and the button ends it through accept.
 */
#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/resources.h"
#include "gel/dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About TAVO"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(dialogFont());
  // Built from the dialog's font, so setFont has to come first; the size and the positions below
  // scale with it.
  const DialogUnits du(font());
  setFixedSize(du.x(267), du.y(99));

  // Icons and bitmaps show at their own size from the template's corner.
  auto* icon = new QLabel(this);
  const QPixmap iconPixmap = applicationIcon().pixmap(32, 32);
  icon->setPixmap(iconPixmap);
  icon->setGeometry(QRect(du.rect(11, 17, 20, 20).topLeft(), QSize(32, 32)));

  auto* text = new QLabel(QStringLiteral("TAVO [Simulate PCR] Version 3.0"), this);
  text->setGeometry(du.rect(40, 15, 126, 8));
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* logo = new QLabel(this);
  const QPixmap logoImage = logoPixmap();
  logo->setPixmap(logoImage);
  logo->setGeometry(QRect(du.rect(170, 14, 83, 15).topLeft(), logoImage.deviceIndependentSize().toSize()));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setGeometry(du.rect(101, 78, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
