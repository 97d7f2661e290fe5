// HWProps.ini: the model's switches file, read guarded against a per-user virtualised copy,
// created as UTF-16LE text by the first write, and the notice of a write that failed.
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include "module.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/profile.h"

namespace {

constexpr DWORD kStringBufferCharacters = 1024;

// The file's size; -1 when it does not exist (or cannot be seen).
long long HWPropsFileSize(const std::u16string& path)
{
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    FindClose(search);
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

int NQScannerQTModule::GetProfileIntW(std::u16string key, int defaultValue, std::u16string section)
{
    // A copy that Windows once virtualised for this user would hide the real file from every
    // driver that reads it, so it goes before each read.
    char16_t localAppData[MAX_PATH] = {};
    std::size_t drive = m_strHWPropsFolder.find(u":\\");
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData) == S_OK &&
        drive != std::u16string::npos)
        DeleteFileW((std::u16string(localAppData) + u"\\VirtualStore" + m_strHWPropsFolder.substr(drive + 1) +
                     u"HWProps.ini").c_str());
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, HWPropsPath().c_str()));
}

int CNQScannerQTModuleBase::ReadHWPropsInt(const std::u16string& key, int defaultValue, const std::u16string& section)
{
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, HWPropsPath().c_str()));
}

std::u16string CNQScannerQTModuleBase::ReadHWPropsString(const std::u16string& key, const std::u16string& defaultValue,
                                                         const std::u16string& section)
{
    char16_t buffer[kStringBufferCharacters] = {};
    DWORD read = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer, kStringBufferCharacters,
                                          HWPropsPath().c_str());
    return read == 0 ? defaultValue : std::u16string(buffer, read);
}

bool CNQScannerQTModuleBase::WriteHWPropsString(const std::u16string& key, const std::u16string& value,
                                                const std::u16string& section)
{
    return WriteHWPropsKeys({{key, value}}, section);
}

bool CNQScannerQTModuleBase::WriteHWPropsKeys(const HWPropsKeys& keys, const std::u16string& section)
{
    const std::u16string path = HWPropsPath();
    long long size = HWPropsFileSize(path);
    if (size == -1 || size == 0) {
        // The byte-order mark makes the private-profile functions keep the file in UTF-16LE.
        if (FILE* file = platform::OpenFileW(path.c_str(), u"ab")) {
            static const unsigned char kByteOrderMark[] = {0xFF, 0xFE};
            fwrite(kByteOrderMark, 1, sizeof kByteOrderMark, file);
            fclose(file);
        }
    }
    return platform::WritePrivateProfileKeysW(section.c_str(), keys, path.c_str());
}

bool CNQScannerQTModuleBase::WriteHWPropsInt(const std::u16string& key, int value)
{
    return WriteHWPropsString(key, QString::number(value).toStdU16String());
}

void CNQScannerQTModuleBase::TellHWPropsNotSaved()
{
    QMessageBox::critical(this, QCoreApplication::translate("NQScannerQTModule", "Error Occurred"),
                          QCoreApplication::translate("NQScannerQTModule", "The settings could not be saved to %1.")
                              .arg(QString::fromStdU16String(HWPropsPath())),
                          QMessageBox::Ok);
}
