// The triplet table of the dispatch: which messages each data argument serves, in which
// states, and which of the two tests comes first (that decides the code stored when
// both fail). DAT_CAPABILITY and the transfers run their own tests.
#include "ds_core.h"

namespace {

// One bit per TWAIN state from 3 to 7, so a rule's allowed states are an OR of these bits.
// StateBit maps any other state to 0, which matches no rule's states.
enum StateMask : unsigned {
    S3 = 1u << 0,
    S4 = 1u << 1,
    S5 = 1u << 2,
    S6 = 1u << 3,
    S7 = 1u << 4,
    AnyState = S3 | S4 | S5 | S6 | S7,
};

// Decides which test CheckTriplet runs first when both the state and the message are wrong.
// StateFirst yields TWCC_SEQERROR; MessageFirst yields TWCC_BADPROTOCOL.
enum Order { StateFirst, MessageFirst };

// A rule with this message serves every message of its DAT in the listed states.
const TW_UINT16 kAnyMessage = 0xFFFF;  // not a TWAIN message code the rules meet otherwise

// One message of a DAT and the states in which it is accepted.
struct MessageRule {
    TW_UINT16 msg;
    unsigned states;
};

// Entries not written in an initializer are zero, so a list shorter than six ends at the first msg
// 0. The longest list here has five entries, so every list is closed.
struct DatRule {
    TW_UINT32 dg;
    TW_UINT16 dat;
    Order order;
    MessageRule messages[6];  // closed by msg 0 (MSG_NULL is served by no DAT)
};

// A DG/DAT pair missing from this table gets TWCC_BADPROTOCOL from CheckTriplet, whatever the
// message and state.
const DatRule kRules[] = {
    {DG_CONTROL, DAT_IDENTITY, MessageFirst,
     {{MSG_GET, AnyState}, {MSG_OPENDS, S3}, {MSG_CLOSEDS, S4 | S5 | S6 | S7}}},
    {DG_CONTROL, DAT_USERINTERFACE, MessageFirst, {{MSG_ENABLEDS, S4}, {MSG_DISABLEDS, S5 | S6 | S7}}},
    {DG_CONTROL, DAT_STATUS, MessageFirst, {{MSG_GET, AnyState}}},
    {DG_CONTROL, DAT_ENTRYPOINT, MessageFirst, {{MSG_SET, S3 | S4}}},
    {DG_CONTROL, DAT_PENDINGXFERS, MessageFirst,
     {{MSG_GET, S4 | S5 | S6 | S7}, {MSG_ENDXFER, S6 | S7}, {MSG_RESET, S6 | S7}}},
    {DG_CONTROL, DAT_SETUPMEMXFER, StateFirst, {{MSG_GET, S4 | S5 | S6}, {MSG_SET, S4 | S5 | S6}}},
    {DG_CONTROL, DAT_XFERGROUP, StateFirst,
     {{MSG_GET, S4 | S5 | S6},
      {MSG_GETCURRENT, S4 | S5 | S6},
      {MSG_GETDEFAULT, S4 | S5 | S6},
      {MSG_RESET, S4 | S5 | S6},
      {MSG_SET, S4 | S5 | S6}}},
    {DG_IMAGE, DAT_IMAGELAYOUT, MessageFirst,
     {{MSG_GET, AnyState},
      {MSG_GETCURRENT, AnyState},
      {MSG_GETDEFAULT, AnyState},
      {MSG_SET, AnyState},
      {MSG_RESET, AnyState}}},
    {DG_IMAGE, DAT_PALETTE8, StateFirst,
     {{MSG_GET, S4 | S5 | S6}, {MSG_GETDEFAULT, S4 | S5 | S6}, {MSG_SET, S4 | S5 | S6}, {MSG_RESET, S4 | S5 | S6}}},
    {DG_IMAGE, DAT_GRAYRESPONSE, MessageFirst, {{kAnyMessage, AnyState}}},
    {DG_IMAGE, DAT_RGBRESPONSE, MessageFirst, {{kAnyMessage, AnyState}}},
    {DG_IMAGE, DAT_CIECOLOR, MessageFirst, {{kAnyMessage, AnyState}}},
    {DG_IMAGE, DAT_JPEGCOMPRESSION, MessageFirst, {{kAnyMessage, AnyState}}},
};

unsigned StateBit(int state)
{
    switch (state) {
    case kState3: return S3;
    case kState4: return S4;
    case kState5: return S5;
    case kState6: return S6;
    case kState7: return S7;
    default: return 0;
    }
}

}  // namespace

// Returns a condition code, with TWCC_SUCCESS meaning the triplet is accepted. Example:
// DAT_SETUPMEMXFER (StateFirst) with MSG_RESET in state 7 gives TWCC_SEQERROR, because S7 is in
// none of its messages' states. DAT_PENDINGXFERS (MessageFirst) with MSG_SET in state 3 gives
// TWCC_BADPROTOCOL.
TW_UINT16 CheckTriplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, int state)
{
    for (const DatRule& rule : kRules) {
        if (rule.dg != dg || rule.dat != dat) continue;
        const MessageRule* served = nullptr;
        unsigned datStates = 0;
        // One pass builds the union of the DAT's states, which the StateFirst test needs, and
        // finds the first rule that serves msg.
        for (const MessageRule& m : rule.messages) {
            if (m.msg == 0) break;
            datStates |= m.states;
            // The first match wins, so an explicit entry listed before kAnyMessage would take
            // precedence.
            if (!served && (m.msg == msg || m.msg == kAnyMessage)) served = &m;
        }
        // An unknown state gives bit 0 and fails every state test with TWCC_SEQERROR, unless the
        // message test fails first.
        unsigned bit = StateBit(state);
        if (rule.order == StateFirst) {
            if (!(datStates & bit)) return TWCC_SEQERROR;
            if (!served) return TWCC_BADPROTOCOL;
            return (served->states & bit) ? TWCC_SUCCESS : TWCC_SEQERROR;
        }
        if (!served) return TWCC_BADPROTOCOL;
        return (served->states & bit) ? TWCC_SUCCESS : TWCC_SEQERROR;
    }
    return TWCC_BADPROTOCOL;
}
