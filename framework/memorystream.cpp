#include "framework/memorystream.h"

#include "framework/exceptions.h"

#include <QFile>

void TMemoryStream::Clear()
{
    m_memory.reset();
    m_size = 0;
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(fileName);

    Clear();
    const std::int64_t size = file.size();
    // Left uninitialised: the read overwrites every byte, and pages may be large.
    auto memory = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t got = file.read(memory.get() + done, size - done);
        if (got <= 0)
            throw EInOutError("Cannot read file " + fileName + ": " +
                                  file.errorString().toStdString(),
                              static_cast<int>(file.error()));
        done += got;
    }
    m_memory = std::move(memory);
    m_size = size;
}
