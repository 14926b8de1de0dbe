#pragma once

#include "platform/Registry.h"
#include "platform/RegistryValue.h"

#include <memory>

namespace qm {

// A registry held in memory, for the tests: keys and typed values set by hand.
class MemoryRegistry final : public Registry
{
public:
    // When `canCreate` is false, a key that does not exist cannot be opened.
    explicit MemoryRegistry(bool canCreate = true);

    void setValue(const QString &keyPath, const QString &name, const RegistryValue &value);
    void addKey(const QString &keyPath);
    bool hasKey(const QString &keyPath) const;

    std::unique_ptr<RegistryKey> openKey(const QString &path) override;

private:
    struct Data;
    std::shared_ptr<Data> m_data;
};

} // namespace qm
