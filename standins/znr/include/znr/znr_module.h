// The driver platform's module interfaces: a module of the platform's pipeline (IZNRModule),
// the memory-manager announcements a HAL receives (IZNRMemMgr), the configuration plug-in's
// location (IZNRUIModule), and the pipeline's control as its modules see it. Dual interfaces:
// IDispatch's four methods, then ours from table entry 7, in the order declared.
#pragma once

#include "platform/com/unknown.h"

// A module of the pipeline. The source module is configured first and then fills one
// payload per Produce.
struct IZNRModule : IDispatch {
    static constexpr IID kIid{0x699829B9, 0xC68F, 0x4EC1, {0x8F, 0x14, 0x63, 0xAA, 0x81, 0x24, 0x40, 0x94}};
    // The same control word and arguments as IZNRHAL's Control.
    virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0; // 7
    // lPosition: the module's place in the pipeline (0 for the source); modPrecursor and
    // modSuccessor: its neighbours (null at the ends); pipeline: the pipeline object, which
    // offers IZNRPipelineControl; strSettings: the module's settings document.
    virtual HRESULT raw_Configure(LONG lPosition, IUnknown* modPrecursor, IUnknown* modSuccessor, IUnknown* pipeline,
                                  BSTR strSettings) = 0;                                                 // 8
    // Fills (or works on) one payload of the pipeline.
    virtual HRESULT raw_Produce(IUnknown* plData) = 0;                                                   // 9

protected:
    ~IZNRModule() = default;
};

// Tells the HAL which named shared-memory buffers its client created, so that the service
// behind it can open them, and which it released. The identifier is this project's choice:
// no document of the platform gives one.
struct IZNRMemMgr : IDispatch {
    static constexpr IID kIid{0x9817C7DB, 0x23E0, 0x44A8, {0x8E, 0x95, 0x90, 0x31, 0xDA, 0x84, 0x28, 0xB6}};
    virtual HRESULT raw_CreateMMFile(BSTR strName, LONG lReqSize) = 0; // 7
    virtual HRESULT raw_ReleaseMMFile(BSTR strName) = 0;              // 8

protected:
    ~IZNRMemMgr() = default;
};

// Where a module's configuration plug-in lies. The identifier is this project's choice.
struct IZNRUIModule : IDispatch {
    static constexpr IID kIid{0x92BA3D60, 0x5F97, 0x4494, {0xBD, 0xF2, 0x0C, 0x89, 0x2C, 0x93, 0x10, 0x45}};
    virtual HRESULT raw_DLLPath(BSTR* strDLLPath) = 0; // 7: a new BSTR the caller frees

protected:
    ~IZNRUIModule() = default;
};

// The pipeline's control, as a module asks it whether the host cancelled the job.
struct IZNRPipelineControl : IDispatch {
    static constexpr IID kIid{0xB3B5978A, 0x710C, 0x4353, {0x88, 0xEF, 0x89, 0xA7, 0x4F, 0x41, 0x70, 0x0A}};
    virtual HRESULT NotUsed7() = 0;                             // 7 to 12: not used by the system
    virtual HRESULT NotUsed8() = 0;
    virtual HRESULT NotUsed9() = 0;
    virtual HRESULT NotUsed10() = 0;
    virtual HRESULT NotUsed11() = 0;
    virtual HRESULT NotUsed12() = 0;
    virtual HRESULT get_Cancelled(VARIANT_BOOL* cancelled) = 0; // 13

protected:
    ~IZNRPipelineControl() = default;
};

inline constexpr IID IID_IZNRModule = IZNRModule::kIid;
inline constexpr IID IID_IZNRMemMgr = IZNRMemMgr::kIid;
inline constexpr IID IID_IZNRUIModule = IZNRUIModule::kIid;
inline constexpr IID IID_IZNRPipelineControl = IZNRPipelineControl::kIid;

// The component category of pipeline modules.
inline constexpr GUID CATID_ZNRModule{0x8457C2BA, 0xC251, 0x4067, {0x96, 0xA9, 0x02, 0x0B, 0xBA, 0x31, 0xB9, 0x1B}};
