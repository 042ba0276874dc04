// libFuzzer target for the update-package reader and validator: the input is a package file
// held in memory. It runs what the check and the apply run on a package before they touch a
// repository: the header, the checksum, the whole-file validation, the tag texts, every entry
// with its path and the position of its content.
//
// The custom mutator recomputes the XOR checksum after each mutation (and mostly keeps the
// length a multiple of 8), so mutated inputs get past the checksum to the structure checks.
#include "PatchFormat.h"
#include "PatchReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QtGlobal>

#include <git2.h>

#include <cstdint>
#include <cstring>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

void storeChecksum(uint8_t *data, size_t size)
{
    if (size < 8)
        return;
    quint64 checksum = 0;
    PatchUtils::xorChecksum(data + 8, &checksum, qint64((size - 8) & ~size_t(7)));
    for (int i = 0; i < 8; ++i)
        data[i] = uint8_t(checksum >> (8 * i));
}

// Sets a header field to a value a reader finds interesting: zero, the extremes, the file
// length, or a neighbour of what it was.
void mutateHeaderField(uint8_t *data, size_t size, unsigned seed)
{
    static const int offsets[] = {8, 12, 16, 20, 24, 32, 36, 40, 44, 48, 52, 56, 60};
    if (size < PatchFormat::HeaderSize)
        return;
    const int offset = offsets[seed % (sizeof offsets / sizeof offsets[0])];
    const int width = offset == 24 ? 8 : 4;
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | data[offset + i];
    switch ((seed >> 8) % 6) {
    case 0: value = 0; break;
    case 1: value = ~quint64(0); break;
    case 2: value = size; break;
    case 3: value += 1; break;
    case 4: value -= 1; break;
    default: value = quint64(1) << ((seed >> 12) % (width * 8)); break;
    }
    for (int i = 0; i < width; ++i)
        data[offset + i] = uint8_t(value >> (8 * i));
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    if (seed % 4 == 0)
        mutateHeaderField(data, size, seed >> 2);
    else
        size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 64 != 1 && size >= 16)
        size &= ~size_t(7); // whole words, as the checksum wants, most of the time
    storeChecksum(data, size);
    return size;
}

// Qt's warnings (a QBuffer asked to seek past its end) would only slow the fuzzing down.
static void dropQtMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropQtMessage);
    git_libgit2_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);

    PatchHeader header;
    QString error;
    if (!PatchUtils::readHeader(&file, &header, &error))
        return 0;
    if (size % 8 != 0)
        return 0;
    quint64 checksum = 0;
    PatchUtils::xorChecksum(data + 8, &checksum, qint64(size - 8));
    if (checksum != header.checksum)
        return 0;

    const bool valid = PatchUtils::validatePackage(&file, header, &error);
    QString name;
    PatchUtils::readVersionName(&file, header, &name, &error);
    QByteArray tagName;
    QByteArray tagMessage;
    PatchUtils::readTagNameAndMessage(&file, header, &tagName, &tagMessage, &error);
    if (!valid)
        return 0;

    // A valid package: every entry reads, its content lies inside the file.
    PatchEntryReader reader(&file, header);
    qint64 contentBytes = 0;
    for (quint32 i = 0; i < header.entryCount; ++i) {
        PatchEntry entry;
        QByteArray path;
        if (!reader.read(i, &entry, &path, &error))
            __builtin_trap(); // validatePackage accepted what the reader refuses
        if (entry.delta.status == PatchFormat::StatusDeleted)
            continue;
        if (!PatchUtils::seekEntryContent(&file, header, entry, &error))
            __builtin_trap();
        QByteArray content = file.read(entry.contentSize);
        if (content.size() != entry.contentSize)
            __builtin_trap();
        contentBytes += content.size();
    }
    (void)contentBytes;
    return 0;
}
