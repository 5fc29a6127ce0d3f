// Image information and the native, memory and file transfers (first version: refuses).
#include "source_internal.h"

TW_UINT16 ImageInfoMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)
{
    DsSetConditionCode(TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
}

TW_UINT16 ImageNativeXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)
{
    DsSetConditionCode(TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
}

TW_UINT16 ImageMemXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)
{
    DsSetConditionCode(TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
}

TW_UINT16 ImageFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)
{
    DsSetConditionCode(TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
}

TW_UINT16 SetupFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)
{
    DsSetConditionCode(TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
}

extern "C" int __cdecl TwainPreview(HGLOBAL* bitmap) { return 1; }

extern "C" int __cdecl TwainAbort()
{
    DevAbort();
    UIEndScanCall(3);
    return 0;
}
