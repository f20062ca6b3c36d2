#ifndef PLATFORM_UI_CONTROLS_H
#define PLATFORM_UI_CONTROLS_H

// Views and controls with the behaviour the target system's have and Qt's widgets lack: a view
// that draws a picture as its background, an image view, a spinning progress indicator, text
// colours, the standard colours and sizing a control to its content.
//
// Linux: Qt widgets. Interface files name the classes View, ImageView and Spinner. Main thread.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/appearance.h"

class QTimer;

namespace Platform::UI {

// Text between the target system's UTF-16 strings and Qt's.
QString ToQString(const std::u16string& text);
std::u16string FromQString(const QString& text);

// The target system's standard colours of these names.
QColor WhiteColor();
QColor BlueColor();
QColor BlackColor();

// The text colour of a label or text field; none while it shows the colour its interface file or
// the application's palette gives.
void SetTextColor(QWidget* field, const QColor& color);
std::optional<QColor> TextColor(const QWidget* field);
// Back to the colour of the interface file or the application's palette.
void ClearTextColor(QWidget* field);

// The appearance a control draws its box, frame and mark with, as a control of the target system may
// be given one: a dark one (DarkAqua, VibrantDark) gives them colours that read on a dark background
// (a check box's box is light-framed, its mark white); a light one takes back the colours of the
// interface file or the application's palette. Its text colour stays as it is.
void SetControlAppearance(QWidget* control, Appearance appearance);
// The dark appearance a control was given; none while it draws with the palette's colours.
std::optional<Appearance> ControlAppearance(const QWidget* control);

// Resizes a control to fit its content: a label that wraps its lines keeps its width and takes the
// height its text needs; any other control takes its preferred size. The edges that a label's
// alignment names stay where they are (left or right, top or bottom; the middle for centred text);
// a button keeps its middle.
void SizeToFit(QWidget* control);

// A view that can draw a picture as its background (a layer with contents): the part of the
// picture given in unit coordinates (0..1 of its width and height) is scaled to fill the view.
class View : public QWidget {
 public:
  explicit View(QWidget* parent = nullptr);
  // Null: no background picture.
  void SetBackgroundImage(std::shared_ptr<const QImage> image, const QRectF& contentsRect = QRectF(0, 0, 1, 1));
  const std::shared_ptr<const QImage>& BackgroundImage() const { return image_; }
  const QRectF& BackgroundContentsRect() const { return contentsRect_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const QImage> image_;
  QRectF contentsRect_{0, 0, 1, 1};
};

// Shows a picture scaled down (never up) to fit, keeping its proportions, centred.
class ImageView : public QWidget {
 public:
  explicit ImageView(QWidget* parent = nullptr);
  // Null: shows nothing.
  void SetImage(std::shared_ptr<const QImage> image);
  const std::shared_ptr<const QImage>& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const QImage> image_;
};

// The spinning progress indicator of an indeterminate wait.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr);
  void StartAnimation();
  void StopAnimation();
  bool IsAnimating() const;
  // VibrantDark draws light spokes (for a dark background), VibrantLight and Aqua dark ones.
  void SetAppearance(Appearance appearance);
  Appearance GetAppearance() const { return appearance_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_;
  int step_ = 0;
  Appearance appearance_ = Appearance::Aqua;
};

// Makes the classes above known to interface files (done by LoadInterfaceFile itself).
void RegisterControlClasses();

}  // namespace Platform::UI

#endif
