// The in-process HAL as the source module of the platform's pipeline (Configure, Produce) and
// as the memory manager's HAL (CreateMMFile, ReleaseMMFile).
#include <string>

#include "meta_block.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/text.h"
#include "scanner_inproc.h"
#include "support/func_trace.h"
#include "trace_words.h"
#include "znr/znr_hal_codes.h"

namespace {

constexpr LONG kMetaBufferSize = 0x200000;
constexpr char16_t kMetaBufferName[] = u"Meta";
constexpr char16_t kNoMetaBuffer[] = u"None";

// The name as element text: the service parses the request, so markup in a name must not
// change the document.
std::u16string EscapedText(std::u16string_view text)
{
    std::u16string escaped;
    escaped.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
        case u'&': escaped += u"&amp;"; break;
        case u'<': escaped += u"&lt;"; break;
        case u'>': escaped += u"&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

template <class Interface>
CComPtr<Interface> Query(IUnknown* object)
{
    CComPtr<Interface> result;
    if (object)
        object->QueryInterface(IidOf<Interface>(), reinterpret_cast<void**>(&result));
    return result;
}

// The payload's raster buffer as a virtual buffer; null when it has none.
CComPtr<IZNRVBuffer> RasterBufferOf(IZNRRasterBlocks* blocks)
{
    CComPtr<IUnknown> buffer;
    if (FAILED(blocks->get_RasterBuffer(&buffer)))
        return nullptr;
    return Query<IZNRVBuffer>(buffer);
}

} // namespace

HRESULT CZNRHALScannerInProc::Configure(LONG, IUnknown* modPrecursor, IUnknown*, IUnknown* pipeline, BSTR strSettings)
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"Configure");
    trace.ReturnHRESULT(&hr, u"modPrecursor = 0x%08X, strSettings = 0x%08X", TraceWord(modPrecursor),
                        TraceWord(strSettings));
    // Kept before any check: a refused configuration still replaces the pipeline control.
    if (pipeline != static_cast<IUnknown*>(pipelineControl_.Get()))
        pipelineControl_ = Query<IZNRPipelineControl>(pipeline);
    if (modPrecursor) {
        Q480_LOG_ERROR(u"Source module with a Precursor is not a valid configuration");
        return hr = E_INVALIDARG;
    }
    if (!strSettings) {
        Q480_LOG_ERROR(u"No configuration information provided");
        return hr = E_INVALIDARG;
    }
    const HRESULT settings = SendHALControl(ZNRHAL_CC_SET_CURRENT, strSettings);
    if (settings != S_OK)
        Q480_LOG_ERROR(u"Failed setting current HAL Configuration");
    HRESULT meta = S_OK;
    if (!metaBuffer_) {
        CComPtr<IZNRVBuffer> buffer;
        meta = CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer,
                                reinterpret_cast<void**>(&buffer));
        if (FAILED(meta)) {
            Q480_LOG_ERROR(u"Problem creating Meta Data Buffer");
        } else {
            meta = buffer->Create(kMetaBufferSize, CComBSTR(kMetaBufferName));
            if (meta != S_OK) {
                if (SUCCEEDED(meta))
                    meta = E_UNEXPECTED;
                Q480_LOG_ERROR(u"Problem allocating buffer");
            } else {
                metaBuffer_ = buffer; // the next Configure tries again when this failed
            }
        }
    }
    return hr = settings != S_OK ? settings : meta;
}

HRESULT CZNRHALScannerInProc::Produce(IUnknown* plData)
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"Produce");
    trace.ReturnHRESULT(&hr, u"plData = 0x%08X", TraceWord(plData));
    const auto blocks = Query<IZNRRasterBlocks>(plData);
    const auto descriptor = Query<IZNRRasterBlockDescriptor>(plData);
    const auto extension = Query<IZNRRasterBlocksEx>(plData);
    if (!blocks) {
        Q480_LOG_ERROR(u"The Payload is invalid");
        return hr = E_INVALIDARG;
    }
    const auto raster = RasterBufferOf(blocks);
    if (!raster) {
        Q480_LOG_ERROR(u"The Payload contains an invalid virtual buffer");
        return hr = E_INVALIDARG;
    }
    CComBSTR rasterName;
    if (FAILED(hr = raster->get_Name(&rasterName)))
        return hr;
    CComBSTR metaName(kNoMetaBuffer);
    if (metaBuffer_ && FAILED(hr = metaBuffer_->get_Name(&metaName)))
        return hr;

    // The service reads until the sheet has ended and writes one metadata block; the payload
    // gets that block whatever the read answered.
    hr = raw_Read(rasterName, metaName, ZNR_BOUNDARY_SHEET);
    if (extension) {
        const auto again = RasterBufferOf(blocks);
        const HRESULT handed = again ? blocks->put_RasterBuffer(again) : E_UNEXPECTED;
        if (FAILED(handed))
            return hr = handed;
    }
    if (metaBuffer_)
        hr = HandOverMetadata(blocks, descriptor, hr);
    if (pipelineControl_) {
        VARIANT_BOOL cancelled = VARIANT_FALSE;
        const HRESULT asked = pipelineControl_->get_Cancelled(&cancelled);
        if (FAILED(asked))
            return hr = asked;
        if (cancelled) {
            SendHALControl(ZNRHAL_CC_CANCEL_OPERATION, nullptr);
            blocks->put_State(ZNR_BOUNDARY_JOB);
            hr = E_ABORT;
        }
    }
    return hr;
}

// Moves the read's metadata document to the descriptor and its background data to the
// payload by side. The result: readResult, or the failure of a buffer or payload call, or
// E_FAIL for a block that does not fit its buffer when the read itself succeeded.
HRESULT CZNRHALScannerInProc::HandOverMetadata(IZNRRasterBlocks* blocks, IZNRRasterBlockDescriptor* descriptor,
                                               HRESULT readResult)
{
    ULONGLONG size = 0;
    HRESULT hr = metaBuffer_->get_Size(&size);
    BYTE* mapping = nullptr;
    if (SUCCEEDED(hr))
        hr = metaBuffer_->Map(0, size, &mapping);
    if (FAILED(hr))
        return hr;
    const auto block = ReadMetaBlock(mapping, size);
    if (!block) {
        Q480_LOG_ERROR(u"Produce found a metadata block that does not fit its buffer");
        hr = FAILED(readResult) ? readResult : E_FAIL;
    } else {
        hr = readResult;
        if (descriptor) {
            const HRESULT put = descriptor->put_Metadata(CComBSTR(block->text));
            if (FAILED(put))
                hr = put;
        }
        // Side code 2: the first half of the data is the front's, the second the back's; an odd
        // last byte belongs to neither.
        const auto length = static_cast<ULONG>(block->dataLength);
        HRESULT handed = S_OK;
        if (block->dataLength > ULONG(-1))
            handed = E_INVALIDARG;
        else if (length != 0 && block->sideCode == kMetaFrontOnly)
            handed = blocks->SetFrontData(const_cast<BYTE*>(block->data), length);
        else if (length != 0 && block->sideCode == kMetaBackOnly)
            handed = blocks->SetBackData(const_cast<BYTE*>(block->data), length);
        else if (length != 0 && block->sideCode == kMetaBothSides) {
            handed = blocks->SetFrontData(const_cast<BYTE*>(block->data), length / 2);
            if (SUCCEEDED(handed))
                handed = blocks->SetBackData(const_cast<BYTE*>(block->data) + length / 2, length / 2);
        }
        if (FAILED(handed))
            hr = handed;
    }
    const HRESULT unmapped = metaBuffer_->Unmap(mapping);
    return FAILED(unmapped) ? unmapped : hr;
}

HRESULT CZNRHALScannerInProc::CreateMMFile(BSTR strName, LONG lReqSize)
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"CreateMMFile");
    trace.ReturnHRESULT(&hr, u"strName = %s, lReqSize = %d", strName ? strName : u"NULL", lReqSize);
    const std::u16string request = u"<Parameters><MMFName>" + EscapedText(platform::BstrView(strName)) +
                                   u"</MMFName><ReqSize>" + platform::FromUtf8(std::to_string(lReqSize)) +
                                   u"</ReqSize></Parameters>";
    return hr = SendHALControl(ZNRHAL_CC_ALLOCATEVBUFF, CComBSTR(request));
}

HRESULT CZNRHALScannerInProc::ReleaseMMFile(BSTR strName)
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"ReleaseMMFile");
    trace.ReturnHRESULT(&hr, u"strName = %s", strName ? strName : u"NULL");
    const std::u16string request =
        u"<Parameters><MMFName>" + EscapedText(platform::BstrView(strName)) + u"</MMFName></Parameters>";
    return hr = SendHALControl(ZNRHAL_CC_RELEASEVBUFF, CComBSTR(request));
}
