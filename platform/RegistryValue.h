#pragma once

#include <QByteArray>
#include <QString>

namespace qm {

// One value of a registry key with its type, as a hive file stores it.
struct RegistryValue
{
    // None: no type at all (REG_NONE), as Wine leaves a value whose data it could not read.
    enum class Type { String, ExpandString, MultiString, DWord, QWord, Binary, None, Other };
    Type type = Type::String;
    QString text; // String, ExpandString; MultiString joined with '\n'
    QByteArray data; // raw data of every other type
};

} // namespace qm
