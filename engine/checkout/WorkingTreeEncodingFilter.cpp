#include "WorkingTreeEncodingFilter.h"

#include <git2.h>
#include <git2/sys/filter.h>

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char *const filterName = "vorbix-working-tree-encoding";
// After CRLF (0) and ident (100) when writing to the working directory, before them when reading.
const int filterPriority = 150;

// Whether two names spell the same UTF encoding ("UTF-16", "utf16"), as git compares them.
bool sameUtfEncoding(const char *a, const char *b)
{
    if (strncasecmp(a, "utf", 3) != 0 || strncasecmp(b, "utf", 3) != 0)
        return false;
    a += 3;
    b += 3;
    if (*a == '-')
        ++a;
    if (*b == '-')
        ++b;
    return strcasecmp(a, b) == 0;
}

bool isUtf8(const char *name) { return sameUtfEncoding(name, "UTF-8"); }

const char *fallbackEncoding(const char *name)
{
    if (isUtf8(name))
        return "UTF-8";
    if (strcasecmp(name, "latin-1") == 0)
        return "ISO-8859-1";
    return name;
}

const unsigned char utf16BeBom[] = {0xFE, 0xFF};
const unsigned char utf16LeBom[] = {0xFF, 0xFE};
const unsigned char utf32BeBom[] = {0x00, 0x00, 0xFE, 0xFF};
const unsigned char utf32LeBom[] = {0xFF, 0xFE, 0x00, 0x00};

template <size_t N>
bool startsWith(const std::string &data, const unsigned char (&bom)[N])
{
    return data.size() >= N && std::memcmp(data.data(), bom, N) == 0;
}

// Content that git refuses to read in this encoding: a byte-order mark where the name fixes the
// order, none where the name leaves it open.
bool badByteOrderMark(const char *encoding, const std::string &data)
{
    const bool has16 = startsWith(data, utf16BeBom) || startsWith(data, utf16LeBom);
    const bool has32 = startsWith(data, utf32BeBom) || startsWith(data, utf32LeBom);
    if (sameUtfEncoding(encoding, "UTF-16BE") || sameUtfEncoding(encoding, "UTF-16LE"))
        return has16;
    if (sameUtfEncoding(encoding, "UTF-32BE") || sameUtfEncoding(encoding, "UTF-32LE"))
        return has32;
    if (sameUtfEncoding(encoding, "UTF-16"))
        return !has16;
    if (sameUtfEncoding(encoding, "UTF-32"))
        return !has32;
    return false;
}

// data from one encoding into another, with git's names; false when it cannot be converted.
bool reencode(const std::string &data, const char *to, const char *from, std::string *out)
{
    if (sameUtfEncoding("UTF-16LE-BOM", from))
        from = "UTF-16";
    std::string bom;
    if (sameUtfEncoding("UTF-16LE-BOM", to)) {
        bom.assign(reinterpret_cast<const char *>(utf16LeBom), sizeof utf16LeBom);
        to = "UTF-16LE";
    } else if (sameUtfEncoding("UTF-16BE-BOM", to)) {
        bom.assign(reinterpret_cast<const char *>(utf16BeBom), sizeof utf16BeBom);
        to = "UTF-16BE";
    }
    iconv_t conversion = iconv_open(to, from);
    if (conversion == reinterpret_cast<iconv_t>(-1))
        conversion = iconv_open(fallbackEncoding(to), fallbackEncoding(from));
    if (conversion == reinterpret_cast<iconv_t>(-1))
        return false;
    *out = bom;
    char *in = const_cast<char *>(data.data()); // iconv only reads it
    size_t inLeft = data.size();
    char buffer[16384];
    bool converted = true;
    for (;;) {
        char *next = buffer;
        size_t outLeft = sizeof buffer;
        // Once the input is used up, one more call writes what the encoding keeps back until the end.
        const bool flushing = inLeft == 0;
        const size_t result = flushing ? iconv(conversion, nullptr, nullptr, &next, &outLeft)
                                       : iconv(conversion, &in, &inLeft, &next, &outLeft);
        out->append(buffer, size_t(next - buffer));
        if (result == size_t(-1) && errno != E2BIG) {
            converted = false;
            break;
        }
        if (result != size_t(-1) && flushing)
            break;
    }
    iconv_close(conversion);
    return converted;
}

struct EncodingStream {
    git_writestream parent;
    git_writestream *next;
    std::string encoding;
    bool toWorktree;
    std::string data;
};

int streamWrite(git_writestream *stream, const char *buffer, size_t length)
{
    reinterpret_cast<EncodingStream *>(stream)->data.append(buffer, length);
    return 0;
}

int streamClose(git_writestream *stream)
{
    auto *self = reinterpret_cast<EncodingStream *>(stream);
    std::string converted;
    const std::string *result = &self->data;
    if (!self->data.empty()) {
        const char *encoding = self->encoding.c_str();
        const bool ok = self->toWorktree ? reencode(self->data, encoding, "UTF-8", &converted)
                                         : !badByteOrderMark(encoding, self->data)
                && reencode(self->data, "UTF-8", encoding, &converted);
        if (ok)
            result = &converted;
    }
    int error = result->empty() ? 0 : self->next->write(self->next, result->data(), result->size());
    if (error == 0)
        error = self->next->close(self->next);
    return error;
}

void streamFree(git_writestream *stream) { delete reinterpret_cast<EncodingStream *>(stream); }

int filterCheck(git_filter *, void **payload, const git_filter_source *, const char **values)
{
    const char *value = values ? values[0] : nullptr;
    // Unset, empty, set without a value or unset with "-": nothing to convert (git refuses the
    // last two; the content is then left as it is).
    if (!value || GIT_ATTR_IS_UNSPECIFIED(value) || GIT_ATTR_IS_TRUE(value) || GIT_ATTR_IS_FALSE(value) || !*value
        || isUtf8(value))
        return GIT_PASSTHROUGH;
    *payload = new std::string(value);
    return 0;
}

int filterStream(git_writestream **out, git_filter *, void **payload, const git_filter_source *source,
                 git_writestream *next)
{
    auto *stream = new EncodingStream{};
    stream->parent.write = streamWrite;
    stream->parent.close = streamClose;
    stream->parent.free = streamFree;
    stream->next = next;
    stream->encoding = *static_cast<std::string *>(*payload);
    stream->toWorktree = git_filter_source_mode(source) == GIT_FILTER_TO_WORKTREE;
    *out = &stream->parent;
    return 0;
}

void filterCleanup(git_filter *, void *payload) { delete static_cast<std::string *>(payload); }

git_filter makeFilter()
{
    git_filter filter = GIT_FILTER_INIT;
    filter.attributes = "working-tree-encoding";
    filter.check = filterCheck;
    filter.stream = filterStream;
    filter.cleanup = filterCleanup;
    return filter;
}

git_filter theFilter = makeFilter();

} // namespace

int registerWorkingTreeEncodingFilter()
{
    if (git_filter_lookup(filterName))
        return 0;
    const int error = git_filter_register(filterName, &theFilter, filterPriority);
    if (error == GIT_EEXISTS) {
        git_error_clear(); // registered meanwhile by another thread
        return 0;
    }
    return error;
}
