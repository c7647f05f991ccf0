// Windows read from stored designs, and the application object that runs them.
#pragma once

#include "framework/application.h"
#include "framework/events.h"
#include "framework/widgets/graphics.h"

#include <QApplication>
#include <QJsonObject>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QEventLoop;

// A top-level window. Left, Top, Width and Height are its outer bounds, frame
// included. Its controls use its Font and Color. A design made at another
// PixelsPerInch than the screen's is scaled when read: the font by the ratio of
// the densities, places and sizes by the ratio of the new TextHeight to the old.
class TForm : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(std::int32_t Left READ Left WRITE SetLeft)
    Q_PROPERTY(std::int32_t Top READ Top WRITE SetTop)
    Q_PROPERTY(std::int32_t Width READ Width WRITE SetWidth)
    Q_PROPERTY(std::int32_t Height READ Height WRITE SetHeight)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(Graphics::TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool OldCreateOrder READ OldCreateOrder WRITE SetOldCreateOrder)
    Q_PROPERTY(TNotifyEvent OnCreate READ OnCreate WRITE SetOnCreate)
    Q_PROPERTY(std::int32_t PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(std::int32_t TextHeight READ TextHeight WRITE SetTextHeight)
public:
    explicit TForm(TComponent* owner);
    // Destroys the components before the window that shows them.
    ~TForm() override;

    QWidget* Widget() const { return m_widget.get(); }

    std::int32_t Left() const { return Bounds().x(); }
    void SetLeft(std::int32_t left);
    std::int32_t Top() const { return Bounds().y(); }
    void SetTop(std::int32_t top);
    std::int32_t Width() const { return Bounds().width(); }
    void SetWidth(std::int32_t width);
    std::int32_t Height() const { return Bounds().height(); }
    void SetHeight(std::int32_t height);
    std::int32_t ClientWidth() const;
    std::int32_t ClientHeight() const;
    QString Caption() const;
    void SetCaption(const QString& caption);
    Graphics::TColor Color() const { return m_color; }
    void SetColor(Graphics::TColor color);
    TFont* Font() const { return m_font; }
    bool OldCreateOrder() const { return m_oldCreateOrder; }
    void SetOldCreateOrder(bool oldCreateOrder) { m_oldCreateOrder = oldCreateOrder; }
    // Raised once the form is created: after the whole construction, or, with
    // OldCreateOrder, right after the design was read.
    const TNotifyEvent& OnCreate() const { return m_onCreate; }
    void SetOnCreate(const TNotifyEvent& event) { m_onCreate = event; }
    std::int32_t PixelsPerInch() const { return m_pixelsPerInch; }
    void SetPixelsPerInch(std::int32_t pixelsPerInch) { m_pixelsPerInch = pixelsPerInch; }
    std::int32_t TextHeight() const { return m_textHeight; }
    void SetTextHeight(std::int32_t textHeight) { m_textHeight = textHeight; }

    void Show();
    // As the window's close button: the application's main form ends the
    // event loop and stays on screen until the program ends; another form hides.
    void Close();

    // The end of construction; TApplication::CreateForm calls it.
    void AfterConstruction();

protected:
    // Reads a design into this form (see framework/design.h). Its components
    // may be standard controls and of the given classes.
    void ReadDesign(const QJsonObject& design, std::vector<const QMetaObject*> classes);
    // The same, from the design stored in a Qt resource.
    void ReadDesign(const QString& resource, std::vector<const QMetaObject*> classes);

    void Loaded() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect Bounds() const;
    void SetBounds(const QRect& bounds);
    void FontChanged();
    void DoCreate();

    std::unique_ptr<QWidget> m_widget;
    QRect m_bounds;   // outer, as last set
    QMargins m_frame; // the frame m_bounds was applied with
    Graphics::TColor m_color = Graphics::clBtnFace;
    TFont* m_font;
    bool m_oldCreateOrder = false;
    TNotifyEvent m_onCreate;
    std::int32_t m_pixelsPerInch = 96;
    std::int32_t m_textHeight = 13;
};

// The application object: one per program, on the UI thread. It owns the forms
// it creates and destroys them, newest first, when it is destroyed. An
// exception that leaves an event handler is shown in an error box titled with
// Title, and the program goes on.
class TApplication : public QApplication, public framework::ExceptionHandler
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Takes the program's icon from its resource MAINICON, when it has one.
    void Initialize();

    // Creates a form of class T, sets reference to it before it raises
    // OnCreate, and makes the first form created the main form.
    template <typename T> void CreateForm(T*& reference)
    {
        reference = new T(nullptr);
        AddForm(reference);
        reference->AfterConstruction();
    }

    // Shows the main form and runs the event loop until Terminate is called,
    // as closing the main form does. A Terminate from inside a nested
    // processing of events ends the loop once control is back in it; one
    // before Run has no effect, as with Qt's own loops.
    void Run();
    void Terminate();
    bool Terminated() const { return m_terminated; }
    void ProcessMessages() { framework::ProcessMessages(); }

    TForm* MainForm() const { return m_mainForm; }
    // The program's name unless set.
    QString Title() const;
    void SetTitle(const QString& title) { m_title = title; }

    void ShowException(const std::exception& error) override;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void AddForm(TForm* form);

    std::vector<QPointer<TForm>> m_forms;
    QPointer<TForm> m_mainForm;
    QEventLoop* m_loop = nullptr;
    bool m_terminated = false;
    QString m_title;
};
