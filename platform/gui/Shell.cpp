#include "Shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

ShellOpenHandler shellOpenReplacement;
BrowseForFolderHandler browseForFolderReplacement;
OpenDialogHandler openDialogReplacement;

QString ToQString(const AnsiString& text) { return QString::fromStdString(text); }

// A target with a scheme ("http:", "mailto:") is a URL; anything else is a path.
QUrl TargetUrl(const QString& target) {
    const QUrl url(target, QUrl::StrictMode);
    // A one-letter scheme is taken for a drive letter: "C:/maps" parses with the scheme "c" and so
    // falls through to the local path.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(target);
}

void RealShellOpen(const AnsiString& target) {
    if (target.empty())
        return;
    const QString path = ToQString(target);
    if (ShellStartsAsProgram(target))
        QProcess::startDetached(path, {});
    else
        QDesktopServices::openUrl(TargetUrl(path));
}

AnsiString RealBrowseForFolder(QWidget* owner, const AnsiString& prompt) {
    const QString folder = QFileDialog::getExistingDirectory(
        owner, ToQString(prompt), QDir::homePath(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty string, which stays empty here.
    return QDir::toNativeSeparators(folder).toStdString();
}

// Qt reads a start folder that does not exist as a folder and a file name;
// the dialog opens the nearest folder that does exist instead.
QString NearestExistingFolder(const QString& folder) {
    if (folder.isEmpty())
        return folder;
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

AnsiString RealOpenDialog(QWidget* owner, const TOpenDialog& dialog) {
    const QStringList filters = QtNameFilters(dialog.Filter);
    QFileDialog fileDialog(owner, ToQString(dialog.Title), NearestExistingFolder(ToQString(dialog.InitialDir)));
    fileDialog.setFileMode(QFileDialog::AnyFile);
    fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
    fileDialog.setNameFilters(filters);
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
        fileDialog.selectNameFilter(filters[dialog.FilterIndex - 1]);
    if (!dialog.FileName.empty())
        fileDialog.selectFile(ToQString(dialog.FileName));
    if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(fileDialog.selectedFiles().constFirst()).toStdString();
}

// "TSLN Projects(*.tsln)" already names its patterns the way Qt reads them.
bool NamesItsPatterns(const QString& description, const QString& patterns) {
    // With the patterns "*.tsln" this looks for "(*.tsln)" at the very end; adding the patterns
    // again would show them twice.
    return description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'));
}

} // namespace

bool ShellStartsAsProgram(const AnsiString& target) {
    const QFileInfo info(ToQString(target));
    return info.isFile() && info.isExecutable() &&
           info.suffix().compare(QStringLiteral("exe"), Qt::CaseInsensitive) == 0;
}

void ShellOpen(const AnsiString& target) {
    if (shellOpenReplacement)
        shellOpenReplacement(target);
    else
        RealShellOpen(target);
}

AnsiString BrowseForFolder(QWidget* owner, const AnsiString& prompt) {
    if (browseForFolderReplacement)
        return browseForFolderReplacement(owner, prompt);
    return RealBrowseForFolder(owner, prompt);
}

bool TOpenDialog::Execute(QWidget* owner) {
    const AnsiString chosen =
        openDialogReplacement ? openDialogReplacement(owner, *this) : RealOpenDialog(owner, *this);
    if (chosen.empty())
        return false;
    // Reached only on a choice, so a cancel keeps the previous FileName as the next starting name.
    FileName = chosen;
    return true;
}

QStringList QtNameFilters(const AnsiString& filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Takes the parts in pairs, so a last description without a pattern is dropped and an empty
    // filter gives an empty list. "Images|*.png;*.jpg" becomes "Images (*.png *.jpg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        filters.append(NamesItsPatterns(description, patterns)
                           ? description
                           : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters;
}

void SetShellOpenHandler(ShellOpenHandler handler) { shellOpenReplacement = std::move(handler); }

void SetBrowseForFolderHandler(BrowseForFolderHandler handler) {
    browseForFolderReplacement = std::move(handler);
}

void SetOpenDialogHandler(OpenDialogHandler handler) { openDialogReplacement = std::move(handler); }
