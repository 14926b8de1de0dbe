#include "platform/widgets/FolderChooser.h"

#include <QFileDialog>

namespace qm {

// The desktop's own folder dialog, through Qt.
std::optional<QString> systemFolderChooser(QWidget *parent, const QString &title, const QString &startFolder)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, title, startFolder);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace qm
