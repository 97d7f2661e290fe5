// Firmware writing: the images of the caller's buffer, located by a Firmware document, or the ones
// the driver carries, each sent to the scanner's flash with its checksum record.
#include <cstring>

#include "driver_objects.h"
#include "periphery_xml.h"
#include "platform/resources.h"
#include "platform/modules.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

// Checks firmware images and sends them to the scanner's flash. Caller-supplied images pass
// through three gates before the first byte is sent: the document's sizes and offsets, their fit
// in the buffer, and the identity and text inside each image. Carried images come from module
// resources and are written only when their version differs from the scanner's. Both routes meet
// in WriteFirmwareBuffers, which follows each image with its checksum record and changes the
// command time-out for the duration. A slave size of 0 means throughout that there is no slave
// image.
constexpr std::size_t kChecksumRecordSize = 10;
constexpr std::size_t kIdentitySize = 6;
// Large enough for the content checks to stay inside an accepted image: the master text ends at
// byte 8 + 15 = 23, the identity at byte 6.
constexpr std::size_t kMinimumImageSize = 33;
constexpr char kMasterText[] = "master firmware";
constexpr char kSlaveText[] = "slave firmware";
constexpr std::size_t kTextOffset = 8;

// Where an image lies in the caller's buffer.
struct ImagePlace {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t end() const { return offset + size; }
};

// Size (more than 32) and Offset (0 or more) of the store's current element.
std::optional<ImagePlace> ReadPlace(MSXML6StoreBSTR& store, bool& sizeOk)
{
    // Fails both range tests below, so a fallback value is refused like a bad one.
    constexpr int kMissing = -1;
    const int size = store.GetAttributeInt(u"Size", kMissing);
    // Tells the caller which attribute to name in its error: false for Size, true with an empty
    // result for Offset.
    sizeOk = size >= static_cast<int>(kMinimumImageSize);
    if (!sizeOk) return std::nullopt;
    if (!Attribute(store, u"Offset")) return std::nullopt;
    const int offset = store.GetAttributeInt(u"Offset", kMissing);
    if (offset < 0) return std::nullopt;
    return ImagePlace{static_cast<std::size_t>(offset), static_cast<std::size_t>(size)};
}

// Sizes add up to the buffer, the images do not overlap, one starts at 0, both lie inside; a
// master image alone fills the buffer.
bool LocationsFit(const ImagePlace& master, const ImagePlace& slave, std::size_t bufferSize)
{
    if (slave.size == 0) return master.offset == 0 && master.size == bufferSize;
    // Puts the two in buffer order, as either may come first. Equal offsets are refused below,
    // since the second would start before the first ends.
    const ImagePlace& first = master.offset <= slave.offset ? master : slave;
    const ImagePlace& second = master.offset <= slave.offset ? slave : master;
    // Together these leave no gap either. In a buffer of 100, master 0 to 60 with slave 60 to 100
    // fits, as does slave 0 to 40 with master 40 to 100; a slave of 40 at offset 50 overlaps and
    // fails.
    return master.size + slave.size == bufferSize && second.offset >= first.end() &&
           (master.offset == 0 || slave.offset == 0) && master.end() <= bufferSize && slave.end() <= bufferSize;
}

bool HasText(const BYTE* image, std::size_t size, const char* text)
{
    const std::size_t length = std::strlen(text);
    // The size is tested first, so a short image is never read past its end. The text's NUL is not
    // compared: whatever follows the text is ignored.
    return size >= kTextOffset + length && std::memcmp(image + kTextOffset, text, length) == 0;
}

// The checksum record: the byte sum (32 bits, little-endian, overflow ignored), then bytes 0-5.
std::array<BYTE, kChecksumRecordSize> FirmwareChecksum(const BYTE* image, std::size_t size)
{
    DWORD sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += image[i];
    std::array<BYTE, kChecksumRecordSize> record{};
    // Lowest byte first: a sum of 0x00012345 is stored as 45 23 01 00.
    for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<BYTE>(sum >> (8 * i));
    // An image shorter than six bytes leaves the rest of the record zero.
    std::memcpy(record.data() + 4, image, std::min(size, kIdentitySize));
    return record;
}

// A "BINARY" resource of this module; empty when missing.
std::span<const BYTE> FirmwareResource(UINT id)
{
    // Id 0 stands for an image the model does not have.
    if (id == 0) return {};
    // Looks up the module by an address inside it, so that the resources come from this library
    // and not from the program that loaded it.
    HMODULE module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&FirmwareResource));
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), u"BINARY");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    // The span refers to the loaded module's own memory: nothing is to be freed, and it is valid
    // only while the module stays loaded.
    return {static_cast<const BYTE*>(data), SizeofResource(module, found)};
}

} // namespace

DWORD CZNREngineLLD::WriteFirmware(const BYTE* pIn, std::size_t stSizeIn, const WCHAR* strFirmware)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"WriteFirmware");
    trace.ReturnDWORD(&result, u"pIn = 0x%p, stSizeIn = %d, strFirmware = %s", static_cast<const void*>(pIn),
                      static_cast<int>(stSizeIn), Printable(strFirmware));
    if ((result = RequireLocked(u"WriteFirmware")) != 0) return result;
    // Set ahead so that every refusal below, up to the content checks, returns this code.
    result = LLD_ERR_INVALID_XML_VALUE;
    MSXML6StoreBSTR store;
    bool sizeOk = false;
    if (!store.LoadXML(strFirmware)) {
        Q480_LOG_ERROR(u"WriteFirmware failed because ParseXML failed");
        return result;
    }
    if (!store.SelectNode(u"/Firmware/Master")) {
        Q480_LOG_ERROR(u"WriteFirmware failed because SetContext(/Firmware/Master)");
        return result;
    }
    const std::optional<ImagePlace> master = ReadPlace(store, sizeOk);
    if (!master) {
        Q480_LOG_ERROR(sizeOk ? u"WriteFirmware failed because GetAttribute(Master/Offset)"
                              : u"WriteFirmware failed because GetAttribute(Master/Size)");
        return result;
    }
    // Starts as a present but empty place, which means no slave. On a model without one, a Slave
    // element in the document is not looked at.
    std::optional<ImagePlace> slave = ImagePlace{};
    if (m_uiSlaveFirmwareId != 0) {
        if (!store.SelectNode(u"/Firmware/Slave")) {
            Q480_LOG_ERROR(u"WriteFirmware failed because SetContext(/Firmware/Slave)");
            return result;
        }
        slave = ReadPlace(store, sizeOk);
        if (!slave) {
            Q480_LOG_ERROR(sizeOk ? u"WriteFirmware failed because GetAttribute(Slave/Offset)"
                                  : u"WriteFirmware failed because GetAttribute(Slave/Size)");
            return result;
        }
    }
    if (!LocationsFit(*master, *slave, stSizeIn)) {
        Q480_LOG_ERROR(u"WriteFirmware failed because, buffer location check failed");
        return result;
    }
    // Null goes with size 0, the pair that the functions below take as no slave.
    const BYTE* slaveImage = slave->size != 0 ? pIn + slave->offset : nullptr;
    if (!CheckFirmwareIds(pIn + master->offset, master->size, slaveImage, slave->size)) return result;
    return result = WriteFirmwareBuffers(pIn + master->offset, master->size, slaveImage, slave->size);
}

bool CZNREngineLLD::CheckFirmwareIds(const BYTE* master, std::size_t masterSize, const BYTE* slave,
                                      std::size_t slaveSize)
{
    // Both images must begin with the same six bytes. Comparing them needs no length test here
    // because ReadPlace has refused anything under 33 bytes.
    if (slaveSize != 0 && std::memcmp(master, slave, kIdentitySize) != 0) {
        Q480_LOG_ERROR(u"WriteFirmware failed because, master and slave buffers have different IDs");
        return false;
    }
    if (!HasText(master, masterSize, kMasterText)) {
        Q480_LOG_ERROR(u"WriteFirmware failed because, master buffers has bad ID");
        return false;
    }
    if (slaveSize != 0 && !HasText(slave, slaveSize, kSlaveText)) {
        Q480_LOG_ERROR(u"WriteFirmware failed because, slave buffers has bad ID");
        return false;
    }
    return true;
}

DWORD CZNREngineLLD::WriteFirmwareBuffers(const BYTE* master, std::size_t masterSize, const BYTE* slave,
                                           std::size_t slaveSize)
{
    struct Transfer {
        const char16_t* name;
        const BYTE* data;
        std::size_t size;
    };
    // Both records are locals that outlive the loop, since the transfers hold only pointers to
    // them.
    const auto masterRecord = FirmwareChecksum(master, masterSize);
    const auto slaveRecord = slave ? FirmwareChecksum(slave, slaveSize) : decltype(masterRecord){};
    // The order of sending: each image is directly followed by its record, master before slave.
    // Without a slave its two entries have size 0 and are skipped.
    const Transfer transfers[] = {{u"MasterBuffer", master, masterSize},
                                  {u"MasterBuffer2", masterRecord.data(), masterRecord.size()},
                                  {u"SlaveBuffer", slave, slaveSize},
                                  {u"SlaveBuffer2", slaveRecord.data(), slave ? slaveRecord.size() : 0}};
    SetCommandTimeout(m_ulFirmwareTimeout);
    DWORD result = 0;
    for (const Transfer& transfer : transfers) {
        if (transfer.size == 0) continue;
        const DWORD length = static_cast<DWORD>(transfer.size);
        const BOOL sent = m_bUseNewCommandSet ? m_EngineScanner.SendFlashRAMNew(transfer.data, length)
                                              : m_EngineScanner.SendFlashRAM(transfer.data, length);
        if (!sent) {
            // Taken before any other command can replace it.
            result = LastCommandError();
            const std::u16string message = u"WriteFirmware failed because SendFlashRAM(" +
                                           std::u16string(transfer.name) + u") failed with %d";
            Q480_LOG_ERROR(message.c_str(), static_cast<int>(result));
            // Leaves the loop rather than the function, so the default time-out is restored after
            // a failure too. The remaining pieces are not sent.
            break;
        }
    }
    SetCommandTimeout(m_ulDefaultTimeout);
    return result;
}

DWORD CZNREngineLLD::WriteDefaultFirmware()
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"WriteDefaultFirmware");
    trace.ReturnDWORD(&result);
    if (!m_pSettings->m_bCanUpdateFirmware) return result = LLD_ERR_NOT_IMPLEMENTED;
    // Tests for a difference, not for a newer version: a scanner with later firmware than the
    // carried one is written as well. Equal versions return 0 with nothing sent.
    if (m_pSettings->GetDefaultFirmwareVersion() == m_strFirmwareVersion) return result;
    const std::span<const BYTE> master = FirmwareResource(m_uiMasterFirmwareId);
    const std::span<const BYTE> slave = FirmwareResource(m_uiSlaveFirmwareId);
    if (master.empty()) return result; // nothing carried: nothing to write
    return result = WriteFirmwareBuffers(master.data(), master.size(), slave.empty() ? nullptr : slave.data(),
                                         slave.size());
}
