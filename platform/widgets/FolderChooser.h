#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace qm {

// The system's folder chooser, modal over `parent`: titled `title`, rooted at the desktop
// and opened at `startFolder`. Gives the folder chosen as the system names it, nothing when
// cancelled or when what was chosen is no folder on a disk. One implementation per system,
// chosen in CMake.
std::optional<QString> systemFolderChooser(QWidget *parent, const QString &title, const QString &startFolder);

} // namespace qm
