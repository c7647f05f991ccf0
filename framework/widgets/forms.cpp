/*
 * Builds windows from stored designs and runs them. CreateForm constructs a form, registers it and
 * calls AfterConstruction; a form that reads a design on the way fills its properties and
 * components, then Loaded scales them to the screen and links the tab order. The form keeps its
 * outer bounds apart from the Qt widget, because the frame is unknown until the window exists. Its
 * event filter corrects the size for a late frame and turns closing the main form into Terminate,
 * which ends the loop in Run.
 */
#include "framework/widgets/forms.h"

#include "framework/design.h"
#include "framework/exceptions.h"
#include "framework/widgets/grids.h"
#include "framework/widgets/stdctrls.h"

#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

TForm::TForm(TComponent* owner)
    : TComponent(owner), m_widget(std::make_unique<QWidget>()), m_font(new TFont(this))
{
    // Lets eventFilter see the window's Paint and Close events without a QWidget subclass.
    m_widget->installEventFilter(this);
    // From here each change to the font reaches the window. The font's initial values raised no
    // change, so they are applied once by hand.
    m_font->OnChange = [this] { FontChanged(); };
    FontChanged();
    SetColor(m_color);
}

TForm::~TForm()
{
    // Each control owns its widget, which may also be a Qt child of this window. Destroying the
    // window first would delete such widgets, and the controls would then delete them again.
    for (TComponent* component : Components())
        delete component;
    m_widget.reset();
}

QRect TForm::Bounds() const
{
    // A hidden window may not have its final frame yet, so the bounds last asked for stand in for
    // the real ones.
    return m_widget->isVisible() ? m_widget->frameGeometry() : m_bounds;
}

// The frame is known once the window exists; until then it counts as none.
void TForm::SetBounds(const QRect& bounds)
{
    m_bounds = bounds;
    const QWindow* window = m_widget->windowHandle();
    m_frame = window ? window->frameMargins() : QMargins();
    // Qt's geometry leaves the frame out. With margins of 8 left, right and bottom and 31 on top,
    // outer bounds of 300 by 200 give a client area of 284 by 161.
    m_widget->setGeometry(bounds - m_frame);
}

void TForm::SetLeft(std::int32_t left)
{
    SetBounds(Bounds().translated(left - Left(), 0));
}

void TForm::SetTop(std::int32_t top)
{
    SetBounds(Bounds().translated(0, top - Top()));
}

void TForm::SetWidth(std::int32_t width)
{
    QRect bounds = Bounds();
    // QRect keeps the left edge and moves the right one.
    bounds.setWidth(width);
    SetBounds(bounds);
}

void TForm::SetHeight(std::int32_t height)
{
    QRect bounds = Bounds();
    bounds.setHeight(height);
    SetBounds(bounds);
}

std::int32_t TForm::ClientWidth() const
{
    return m_widget->width();
}

std::int32_t TForm::ClientHeight() const
{
    return m_widget->height();
}

QString TForm::Caption() const
{
    return m_widget->windowTitle();
}

void TForm::SetCaption(const QString& caption)
{
    m_widget->setWindowTitle(caption);
}

void TForm::SetColor(Graphics::TColor color)
{
    m_color = color;
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Window, Graphics::ToQColor(color));
    m_widget->setPalette(palette);
}

void TForm::FontChanged()
{
    m_widget->setFont(m_font->ToQFont());
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::WindowText, Graphics::ToQColor(m_font->Color()));
    m_widget->setPalette(palette);
}

void TForm::Show()
{
    m_widget->winId(); // creates the window, and with it the frame to size it by
    // The bounds may have been set before there was a window, with no frame taken off; they are
    // applied again now that one can be asked for.
    SetBounds(m_bounds);
    m_widget->show();
}

void TForm::Close()
{
    m_widget->close();
}

void TForm::AfterConstruction()
{
    // With OldCreateOrder the event belongs to ReadDesign, so it is not raised here a second time.
    if (!m_oldCreateOrder)
        DoCreate();
}

void TForm::DoCreate()
{
    // An exception from the handler goes to the default handling, so it does not break off the
    // creation of the form.
    if (m_onCreate)
        framework::Dispatch([this] { m_onCreate(this); });
}

void TForm::ReadDesign(const QJsonObject& design, std::vector<const QMetaObject*> classes)
{
    // The list is this method's own copy, so the standard controls can be added without touching
    // the caller's.
    classes.insert(classes.end(), {&TLabel::staticMetaObject, &TStringGrid::staticMetaObject,
                                   &TButton::staticMetaObject, &TCheckBox::staticMetaObject});
    framework::ReadComponent(design, this, classes);
    // Tested only after reading, since the design itself may set OldCreateOrder.
    if (m_oldCreateOrder)
        DoCreate();
}

void TForm::ReadDesign(const QString& resource, std::vector<const QMetaObject*> classes)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError("Cannot read the design " + resource.toStdString());
    ReadDesign(framework::ParseDesign(file.readAll()), std::move(classes));
}

void TForm::Loaded()
{
    using framework::MulDiv;
    const auto screenPixelsPerInch =
        static_cast<std::int32_t>(qRound(m_widget->screen()->logicalDotsPerInchY()));
    // From 96 to 120 pixels per inch, a text height of 13 becomes 16 and a font height of -11
    // becomes -14. Controls then scale by 16 / 13, not 120 / 96: a width of 75 becomes 92.
    if (m_pixelsPerInch > 0 && m_textHeight > 0 && m_pixelsPerInch != screenPixelsPerInch) {
        // The text height of the design's font at the screen's density; a
        // substitute font's own height would scale the design for the wrong font.
        const std::int32_t textHeight = MulDiv(m_textHeight, screenPixelsPerInch, m_pixelsPerInch);
        m_font->SetHeight(MulDiv(m_font->Height(), screenPixelsPerInch, m_pixelsPerInch));
        for (TComponent* component : Components()) {
            if (auto* control = qobject_cast<TControl*>(component))
                control->ChangeScale(textHeight, m_textHeight);
        }
        // The client area is scaled; the frame is the system's.
        const QSize frame = Bounds().size() - m_widget->size();
        // SetWidth takes an outer width, so the unscaled frame is added back to the scaled client
        // width.
        SetWidth(MulDiv(ClientWidth(), textHeight, m_textHeight) + frame.width());
        SetHeight(MulDiv(ClientHeight(), textHeight, m_textHeight) + frame.height());
        // Recording the new density and text height keeps a further call from scaling the form
        // again.
        m_pixelsPerInch = screenPixelsPerInch;
        m_textHeight = textHeight;
    }

    std::vector<TWinControl*> tabStops;
    for (TComponent* component : Components()) {
        if (auto* control = qobject_cast<TWinControl*>(component);
            control && control->TabOrder() >= 0)
            tabStops.push_back(control);
    }
    // The sort is stable, so controls with equal TabOrder keep the order of Components.
    std::stable_sort(tabStops.begin(), tabStops.end(),
                     [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
    // Links each control to the one before it. Starting at 1 also covers an empty list and a
    // single control, where there is nothing to link.
    for (std::size_t i = 1; i < tabStops.size(); ++i)
        QWidget::setTabOrder(tabStops[i - 1]->Widget(), tabStops[i]->Widget());
}

// SetBounds stores the new frame, so the next Paint finds no difference and the correction does
// not repeat. A geometry that no longer matches the stored bounds means the window was moved or
// resized, and is left alone.
bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // A window manager frames a window only once it is shown: sized again then,
    // unless it was moved or resized meanwhile.
    if (watched == m_widget.get() && event->type() == QEvent::Paint &&
        m_widget->windowHandle()->frameMargins() != m_frame &&
        m_widget->geometry() == m_bounds - m_frame)
        SetBounds(m_bounds);

    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    if (watched == m_widget.get() && event->type() == QEvent::Close && application &&
        application->MainForm() == this) {
        // The ignored event leaves the window open, and returning true keeps the event from the
        // widget's own close handling.
        event->ignore();
        application->Terminate();
        return true;
    }
    return TComponent::eventFilter(watched, event);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setQuitOnLastWindowClosed(false); // closing the main form ends Run, nothing else
}

TApplication::~TApplication()
{
    // The list holds QPointers, so a form already destroyed elsewhere reads as null and its delete
    // does nothing.
    for (auto form = m_forms.rbegin(); form != m_forms.rend(); ++form)
        delete form->data();
}

void TApplication::Initialize()
{
    const QString icon = QStringLiteral(":/MAINICON");
    if (QFile::exists(icon))
        setWindowIcon(QIcon(icon));
}

void TApplication::AddForm(TForm* form)
{
    // The main form is a QPointer too: if it is destroyed, the next form added takes its place.
    m_forms.emplace_back(form);
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::Run()
{
    if (!m_mainForm)
        return;
    m_terminated = false;
    m_mainForm->Show();
    QEventLoop loop;
    // The loop lives on this stack frame. Terminate may reach it only while exec runs, hence the
    // reset to null afterwards.
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
}

void TApplication::Terminate()
{
    // The flag is set even without a loop to exit, so code that processes messages itself can poll
    // Terminated.
    m_terminated = true;
    if (m_loop)
        m_loop->exit();
}

QString TApplication::Title() const
{
    return m_title.isEmpty() ? applicationName() : m_title;
}

void TApplication::ShowException(const std::exception& error)
{
    QWidget* parent = activeWindow();
    // Without an active window the box belongs to the main form; with neither it has no parent.
    if (!parent && m_mainForm)
        parent = m_mainForm->Widget();
    QMessageBox::critical(parent, Title(), QString::fromLocal8Bit(error.what()));
}

// Qt delivers events through here, and its event loop does not support exceptions passing through
// it. One that leaves a handler is therefore caught at this point and the event reported as not
// handled.
bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        framework::HandleException(std::current_exception());
    }
    return false;
}
