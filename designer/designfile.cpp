// The window's design file: opening, saving and the question about unsaved
// changes.
#include "designer/checkpanel.h"
#include "designer/designerform.h"
#include "framework/design.h"
#include "framework/exceptions.h"
#include "framework/replacefile.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSignalBlocker>

#include <cstring>
#include <string_view>

// The name and the star go in through one arg call, so a percent sign in a file name is not taken
// for a placeholder. A changed prices.json reads "prices.json* - Skimlet designer".
void TDesignerForm::UpdateCaption()
{
    const QString name = m_fileName.isEmpty() ? tr("Untitled") : QFileInfo(m_fileName).fileName();
    SetCaption(QStringLiteral("%1%2 - Skimlet designer").arg(name, m_modified ? "*" : ""));
}

// Redraws the caption even when the flag stays the same: OpenFile and SaveFile set m_fileName just
// before calling this and rely on it to show the new name.
void TDesignerForm::SetModified(bool modified)
{
    m_modified = modified;
    UpdateCaption();
}

// True means the caller may go on and drop the design: nothing had changed, the user discarded the
// changes, or they were written. Cancel, a dismissed file dialog and a failed write give false.
bool TDesignerForm::MaybeSave()
{
    if (!m_modified)
        return true;
    const auto answer = QMessageBox::question(
        Widget(), tr("Skimlet designer"), tr("The design has unsaved changes. Save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
        return false;
    // m_modified stays set here. If Open is then cancelled or its file cannot be read, the design
    // still counts as unsaved.
    if (answer == QMessageBox::Discard)
        return true;
    if (m_fileName.isEmpty()) {
        const QString fileName = QFileDialog::getSaveFileName(Widget(), tr("Save design"),
                                                              QString(), tr("Designs (*.json)"));
        return !fileName.isEmpty() && SaveFile(fileName);
    }
    return SaveFile(m_fileName);
}

void TDesignerForm::ShowError(const QString& text)
{
    QMessageBox::critical(Widget(), tr("Skimlet designer"), text);
}

bool TDesignerForm::eventFilter(QObject* watched, QEvent* event)
{
    // MaybeSave comes last in the condition, so the question is asked only for a close of this
    // form's own window, not for each event that passes through.
    if (watched == Widget() && event->type() == QEvent::Close && !MaybeSave()) {
        // Qt hands out close events already accepted, so the refusal has to be set on the event;
        // returning true only keeps it from going further.
        event->ignore();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

// Reads into a local collector first and touches the window only once the whole file has been
// parsed. After a failure the old design, its file name and its modified mark are still in place.
// It does not ask about unsaved changes; Open does that before calling.
bool TDesignerForm::OpenFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(tr("Cannot read %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    TSkimlet design(nullptr);
    try {
        framework::ReadComponent(framework::ParseDesign(file.readAll()), &design);
    } catch (const Exception& error) {
        // The message names the property; an unnamed collector's starts with a dot.
        std::string_view what = error.Message();
        if (what.starts_with('.'))
            what.remove_prefix(1);
        ShowError(tr("Cannot read %1: %2")
                      .arg(fileName,
                           QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size()))));
        return false;
    }

    m_checks->ForgetExamples(); // they were of the other design's pages
    m_designName = design.Name();
    m_proxy = design.Proxy();
    m_proxyUserID = design.ProxyUserID();
    m_table->Load(design);
    {
        // The check box changes silently; SetBrowser is called directly below, so it also runs
        // when the box already had the right state.
        const QSignalBlocker blocker(m_browser);
        m_browser->setChecked(design.Browser());
    }
    SetBrowser(design.Browser());
    // Has to come before SetModified, which builds the caption from this name.
    m_fileName = fileName;
    SetModified(false);
    if (m_table->rowCount() > 0)
        m_table->setCurrentCell(0, colURL);
    ShowSelected(); // also when the current row stayed the same
    return true;
}

// Fills a fresh collector, since CopyTo appends to what is there. m_fileName and the modified mark
// change only after the write has succeeded, so a failed save under a new name leaves the design
// tied to its old file.
bool TDesignerForm::SaveFile(const QString& fileName)
{
    TSkimlet design(nullptr);
    design.SetName(m_designName);
    design.SetProxy(m_proxy);
    design.SetProxyUserID(m_proxyUserID);
    design.SetBrowser(m_browser->isChecked());
    m_table->CopyTo(design);
    const QByteArray content = QJsonDocument(framework::WriteComponent(&design)).toJson();
    try {
        framework::ReplaceFile(QFile::encodeName(fileName).toStdString(),
                               {content.constData(), static_cast<std::size_t>(content.size())});
    } catch (const EInOutError& error) {
        // The old design stays as it was.
        ShowError(tr("Cannot write %1: %2")
                      .arg(fileName, QString::fromLocal8Bit(std::strerror(error.ErrorCode()))));
        return false;
    }
    m_fileName = fileName;
    SetModified(false);
    return true;
}

void TDesignerForm::Open()
{
    if (!MaybeSave())
        return;
    const QString fileName = QFileDialog::getOpenFileName(Widget(), tr("Open design"), QString(),
                                                          tr("Designs (*.json)"));
    if (!fileName.isEmpty())
        OpenFile(fileName);
}

// The result of SaveFile can be dropped here, as it has already shown any error itself. MaybeSave
// is the caller that needs it.
void TDesignerForm::Save()
{
    if (m_fileName.isEmpty())
        SaveAs();
    else
        SaveFile(m_fileName);
}

void TDesignerForm::SaveAs()
{
    const QString fileName = QFileDialog::getSaveFileName(Widget(), tr("Save design"), m_fileName,
                                                          tr("Designs (*.json)"));
    if (!fileName.isEmpty())
        SaveFile(fileName);
}
