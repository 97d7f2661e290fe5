// The imprinter set-up of a scan: the rendered fonts, the print text, the date and time and the
// print positions sent as the New set's imprinter blocks.
#include "driver_objects.h"
#include "imprinter_blocks.h"

void CZNREngineLLD::SendImprinterSetup()
{
    if (!m_bUseNewCommandSet) return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The page counter numbers the job's sheets: a later sheet's set-up counts on from those before it.
    ImprinterParameters parameters = m_pSettings->m_Imprinter;
    parameters.m_llCounterStart += m_ulJobSheetCount;
    imprinter::ImprinterBlocks blocks = imprinter::BuildImprinterBlocks(parameters, now);
    // A block the scanner refuses leaves its imprinter as it was: the results are not checked.
    auto send = [this](const char16_t* trace, WORD dataType, const std::vector<BYTE>& block) {
        Q480_LOG_INFO(u"%s Entered", trace);
        m_EngineScanner.SendNew(dataType, block.data(), static_cast<DWORD>(block.size()));
    };
    Q480_LOG_INFO(u"SetImprPageSettingNew Entered");
    m_EngineScanner.SetImprPageSettingNew(blocks.pageSetting.data(), static_cast<DWORD>(blocks.pageSetting.size()));
    if (blocks.digitFont) send(u"SetImprDigitFontNew", imprinter::kTypeDigitFont, *blocks.digitFont);
    send(u"SetImprPrintOutDataNew", imprinter::kTypePrintOutData, blocks.printOutData);
    if (blocks.dateTime) send(u"SetImprDateTimeNew", imprinter::kTypeDateTime, *blocks.dateTime);
    if (blocks.separatorFont) send(u"SetImprSeparateFontNew", imprinter::kTypeSeparatorFont, *blocks.separatorFont);
    m_EngineScanner.SetImprParameterNew(blocks.parameters);
}
