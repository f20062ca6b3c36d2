/*
 * Recolours and resizes ordinary Qt widgets, and paints three widgets of its own: a stretched
 * background picture, a centred picture and a turning spinner. Colour changes go into the widget's
 * palette, and a dynamic property records them, so that undoing one knows whether there is
 * something to undo and takes the parent's colours back. The painted widgets keep their state in
 * members: setters store it and call update(), and paintEvent draws from it later.
 */
#include "platform/ui/controls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QTimer>

#include <cmath>

#include "platform/ui/interface_file.h"

namespace Platform::UI {

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

QColor WhiteColor() { return QColor(255, 255, 255); }
QColor BlueColor() { return QColor(0, 0, 255); }
QColor BlackColor() { return QColor(0, 0, 0); }

namespace {
// Names of the dynamic properties. A valid value marks a text colour or a dark appearance set
// through the functions below; without one there is nothing to undo.
const char* const TextColorProperty = "textColor";
const char* const ControlAppearanceProperty = "controlAppearance";

// What a control's box, frame and mark are drawn with (styles differ in which they take: Fusion
// frames a box in a darker shade of Window and fills it with Base).
constexpr QPalette::ColorRole ControlRoles[] = {QPalette::Window, QPalette::Base,  QPalette::Text,
                                                QPalette::Button, QPalette::Light, QPalette::Midlight,
                                                QPalette::Mid,    QPalette::Dark,  QPalette::Shadow};

bool IsDark(Appearance appearance) {
  return appearance == Appearance::DarkAqua || appearance == Appearance::VibrantDark;
}
}  // namespace

// Widgets differ in the role they draw text with (a label takes WindowText, a line edit Text, a
// push button ButtonText), so all three are set.
void SetTextColor(QWidget* field, const QColor& color) {
  QPalette palette = field->palette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, color);
  field->setPalette(palette);
  field->setProperty(TextColorProperty, color);
}

void ClearTextColor(QWidget* field) {
  if (!TextColor(field)) return;
  QPalette palette = field->palette();
  const QPalette inherited = field->parentWidget() ? field->parentWidget()->palette() : QPalette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setBrush(role, inherited.brush(role));
  field->setPalette(palette);
  // Setting an invalid QVariant removes a dynamic property, so TextColor gives nullopt again.
  field->setProperty(TextColorProperty, QVariant());
}

void SetControlAppearance(QWidget* control, Appearance appearance) {
  if (!control) return;
  QPalette palette = control->palette();
  if (IsDark(appearance)) {
    // A grey box in a light frame with a white mark: clear on a dark grey or a dark picture.
    const std::pair<QPalette::ColorRole, QColor> colors[] = {
        {QPalette::Window, QColor(210, 210, 214)}, {QPalette::Base, QColor(74, 74, 78)},
        {QPalette::Text, QColor(255, 255, 255)},   {QPalette::Button, QColor(74, 74, 78)},
        {QPalette::Light, QColor(200, 200, 204)},  {QPalette::Midlight, QColor(170, 170, 174)},
        {QPalette::Mid, QColor(150, 150, 154)},    {QPalette::Dark, QColor(140, 140, 144)},
        {QPalette::Shadow, QColor(20, 20, 22)}};
    // The nine roles above are those of ControlRoles. A role added here must be added there too,
    // or going back to a light appearance leaves it dark.
    for (const auto& [role, color] : colors) palette.setColor(role, color);
    control->setPalette(palette);
    control->setProperty(ControlAppearanceProperty, static_cast<int>(appearance));
    return;
  }
  // Light is the absence of a dark appearance: a control that was never darkened keeps its palette
  // untouched.
  if (!ControlAppearance(control)) return;
  const QPalette inherited = control->parentWidget() ? control->parentWidget()->palette() : QPalette();
  for (QPalette::ColorRole role : ControlRoles) palette.setBrush(role, inherited.brush(role));
  // A text colour given on its own stays.
  if (const std::optional<QColor> text = TextColor(control)) palette.setColor(QPalette::Text, *text);
  control->setPalette(palette);
  control->setProperty(ControlAppearanceProperty, QVariant());
}

// Only dark appearances are stored, so a light control gives nullopt and not the light value it
// was set to.
std::optional<Appearance> ControlAppearance(const QWidget* control) {
  const QVariant appearance = control->property(ControlAppearanceProperty);
  if (!appearance.isValid()) return std::nullopt;
  return static_cast<Appearance>(appearance.toInt());
}

std::optional<QColor> TextColor(const QWidget* field) {
  const QVariant color = field->property(TextColorProperty);
  if (!color.isValid()) return std::nullopt;
  return color.value<QColor>();
}

// Gives the control its preferred size while the edge or centre its content is aligned to stays in
// place. A right-aligned label at x 10, 100 wide, that needs 60 moves to 10 + 100 - 60 = 50; a
// button there moves to 10 + 40 / 2 = 30.
void SizeToFit(QWidget* control) {
  const QRect before = control->geometry();
  QSize size;
  Qt::Alignment anchor = Qt::AlignLeft | Qt::AlignTop;
  if (auto* label = dynamic_cast<QLabel*>(control)) {
    anchor = label->alignment();
    if (label->wordWrap()) {
      // A wrapping label keeps its width and has its height fitted; the hint's width serves while
      // it has none.
      const int width = before.width() > 0 ? before.width() : label->sizeHint().width();
      size = QSize(width, label->heightForWidth(width));
    }
  } else if (dynamic_cast<QAbstractButton*>(control)) {
    anchor = Qt::AlignCenter;
  }
  // A default QSize is (-1, -1) and so invalid, as is one whose heightForWidth gave -1; both fall
  // back to the size hint.
  if (!size.isValid()) size = control->sizeHint().expandedTo(control->minimumSizeHint());
  size = size.expandedTo(control->minimumSize()).boundedTo(control->maximumSize());
  int x = before.x();
  if (anchor & Qt::AlignRight)
    x = before.x() + before.width() - size.width();
  else if (anchor & (Qt::AlignHCenter | Qt::AlignJustify))
    x = before.x() + (before.width() - size.width()) / 2;
  int y = before.y();
  if (anchor & Qt::AlignBottom)
    y = before.y() + before.height() - size.height();
  else if (anchor & Qt::AlignVCenter)
    y = before.y() + (before.height() - size.height()) / 2;
  control->setGeometry(x, y, size.width(), size.height());
}

View::View(QWidget* parent) : QWidget(parent) {}

void View::SetBackgroundImage(std::shared_ptr<const QImage> image, const QRectF& contentsRect) {
  image_ = std::move(image);
  contentsRect_ = contentsRect;
  update();
}

void View::paintEvent(QPaintEvent*) {
  if (!image_ || image_->isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // contentsRect_ is in fractions of the picture, not pixels: (0.25, 0, 0.5, 1) of a 400 by 200
  // picture takes 200 by 200 pixels from x 100. That part is stretched over the widget whatever
  // its proportions.
  const QRectF source(contentsRect_.x() * image_->width(), contentsRect_.y() * image_->height(),
                      contentsRect_.width() * image_->width(), contentsRect_.height() * image_->height());
  painter.drawImage(QRectF(rect()), *image_, source);
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::SetImage(std::shared_ptr<const QImage> image) {
  image_ = std::move(image);
  update();
}

void ImageView::paintEvent(QPaintEvent*) {
  if (!image_ || image_->isNull()) return;
  QSizeF size = image_->size();
  // Pictures are shrunk to fit but not enlarged: 400 by 200 in a 100 by 100 widget becomes 100 by
  // 50 at y 25, while 40 by 40 keeps its size.
  if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, *image_);
}

namespace {
constexpr int Spokes = 12;
}

// The timer is a child of the spinner and is deleted with it. Twelve steps of 80 ms make a turn of
// 960 ms.
Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(80);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % Spokes;
    update();
  });
}

void Spinner::StartAnimation() {
  timer_->start();
  update();
}

void Spinner::StopAnimation() {
  timer_->stop();
  update();
}

bool Spinner::IsAnimating() const { return timer_->isActive(); }

void Spinner::SetAppearance(Appearance appearance) {
  appearance_ = appearance;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor base = appearance_ == Appearance::VibrantDark || appearance_ == Appearance::DarkAqua
                          ? QColor(235, 235, 235)
                          : QColor(60, 60, 60);
  const double radius = std::min(width(), height()) / 2.0;
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < Spokes; ++i) {
    QColor color = base;
    // The spoke at the current step is the darkest; the ones behind it fade out.
    const int age = (step_ - i + Spokes) % Spokes;
    // At step 2, spoke 5 has age (2 - 5 + 12) % 12 = 9 and alpha 1 - 0.75 * 9 / 12, about 0.44;
    // adding Spokes keeps the remainder from going negative. At rest the spokes share one alpha.
    color.setAlphaF(IsAnimating() ? 1.0 - 0.75 * age / Spokes : 0.35);
    QPen pen(color, std::max(1.5, radius / 6), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Restoring the painter after each spoke keeps the angles, 30 degrees times i, counted from
    // the top instead of adding up.
    painter.save();
    painter.rotate(360.0 * i / Spokes);
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
    painter.restore();
  }
}

// LoadInterfaceFile runs this before its first load; the names are the class names that interface
// files must use.
void RegisterControlClasses() {
  RegisterWidgetClass(QStringLiteral("View"), [](QWidget* parent) { return new View(parent); });
  RegisterWidgetClass(QStringLiteral("ImageView"), [](QWidget* parent) { return new ImageView(parent); });
  RegisterWidgetClass(QStringLiteral("Spinner"), [](QWidget* parent) { return new Spinner(parent); });
}

}  // namespace Platform::UI
