// A DXE dependency expression (the postfix byte code of a file's
// EFI_SECTION_DXE_DEPEX, PI specification, DXE Core, "Dependency Expression
// Instruction Set") read back: its text, fully parenthesised with protocol
// GUIDs by name where known, whether it holds with the protocols installed
// now, and which of its protocols are missing. Freestanding and header-only:
// the board report application reads depex sections from the platform's
// firmware volumes with it, and the simulator's prediction decodes the
// manifests' compiled expressions with the same code.
//
// The byte code is outside input: its length, every opcode, each PUSH
// operand's bytes, the operand stack's depth and the expression's nesting are
// bounded before anything is used, and nothing recurses.
#pragma once

#include "uefi/UefiBaseType.h"

// Section type of a DXE driver's dependency expression (PI, "EFI_SECTION_DXE_DEPEX").
inline constexpr UINT8 BOARD_EFI_SECTION_DXE_DEPEX = 0x13;

// The opcodes (PI, "Dependency Expression Instruction Set").
inline constexpr UINT8 BOARD_DEPEX_BEFORE = 0x00;
inline constexpr UINT8 BOARD_DEPEX_AFTER = 0x01;
inline constexpr UINT8 BOARD_DEPEX_PUSH = 0x02;
inline constexpr UINT8 BOARD_DEPEX_AND = 0x03;
inline constexpr UINT8 BOARD_DEPEX_OR = 0x04;
inline constexpr UINT8 BOARD_DEPEX_NOT = 0x05;
inline constexpr UINT8 BOARD_DEPEX_TRUE = 0x06;
inline constexpr UINT8 BOARD_DEPEX_FALSE = 0x07;
inline constexpr UINT8 BOARD_DEPEX_END = 0x08;
inline constexpr UINT8 BOARD_DEPEX_SOR = 0x09;

// Bounds on what is read: the longest section body taken (a driver's real
// expressions are tens of bytes), and the deepest operand stack and nesting
// of operators followed.
inline constexpr UINTN BOARD_DEPEX_MAX_SIZE = 1024;
inline constexpr UINTN BOARD_DEPEX_MAX_DEPTH = 32;

// The protocols a depex is written with by name: the DXE foundation's
// architectural protocols and the platform protocols the board's drivers wait for.
struct BOARD_DEPEX_NAME {
  const CHAR8 *Name;
  EFI_GUID Guid;
};

inline constexpr BOARD_DEPEX_NAME BOARD_DEPEX_NAMES[] = {
    {"gEfiBdsArchProtocolGuid", {0x665E3FF6, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"gEfiCpuArchProtocolGuid", {0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"gEfiMetronomeArchProtocolGuid", {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"gEfiMonotonicCounterArchProtocolGuid",
     {0x1DA97072, 0xBDDC, 0x4B30, {0x99, 0xF1, 0x72, 0xA0, 0xB5, 0x6F, 0xFF, 0x2A}}},
    {"gEfiRealTimeClockArchProtocolGuid",
     {0x27CFAC87, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"gEfiResetArchProtocolGuid", {0x27CFAC88, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"gEfiRuntimeArchProtocolGuid", {0xB7DFB4E1, 0x052F, 0x449F, {0x87, 0xBE, 0x98, 0x18, 0xFC, 0x91, 0xB7, 0x33}}},
    {"gEfiSecurityArchProtocolGuid", {0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}}},
    {"gEfiTimerArchProtocolGuid", {0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"gEfiVariableArchProtocolGuid", {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"gEfiVariableWriteArchProtocolGuid",
     {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}}},
    {"gEfiWatchdogTimerArchProtocolGuid",
     {0x665E3FF5, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"gEfiCapsuleArchProtocolGuid", {0x5053697E, 0x2CBC, 0x4819, {0x90, 0xD9, 0x05, 0x80, 0xDE, 0xEE, 0x57, 0x54}}},
    {"gEfiAcpiSdtProtocolGuid", {0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}}},
    {"gEfiAcpiTableProtocolGuid", {0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}}},
    {"gEfiSmbusHcProtocolGuid", {0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}}},
    {"gPcdProtocolGuid", {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}}},
};

// Whether a protocol is installed now (LocateProtocol finds it).
typedef BOOLEAN (*BOARD_DEPEX_PRESENT)(const EFI_GUID &Guid, VOID *Context);

struct BOARD_DEPEX_RESULT {
  BOOLEAN Holds;     // the expression is TRUE with the protocols present now
  CHAR8 *Text;       // the expression: "(gEfiVariableArchProtocolGuid AND NOT <GUID>)"
  CHAR8 *Missing;    // the protocols named but absent, by name, space-separated,
                     // each once; "" when the expression holds
};

namespace board_depex_detail {

struct NODE {
  UINT8 Opcode;
  BOOLEAN Value;
  UINT8 Depth;
  UINT16 Left;     // NOT, AND, OR: the operand(s); PUSH, BEFORE, AFTER: the GUID's offset
  UINT16 Right;
};

struct TEXT {
  CHAR8 *Text;
  UINTN Size;
  UINTN Length;
  BOOLEAN Full;
  VOID Char(CHAR8 C) {
    if (Length + 1 >= Size) {
      Full = TRUE;
      return;
    }
    Text[Length++] = C;
    Text[Length] = '\0';
  }
  VOID Add(const CHAR8 *S) {
    while (*S != '\0') {
      Char(*S++);
    }
  }
  VOID Hex(UINT64 Value, UINTN Digits) {
    for (UINTN Index = Digits; Index-- > 0;) {
      Char("0123456789ABCDEF"[(Value >> (4 * Index)) & 0xF]);
    }
  }
  VOID Guid(const EFI_GUID &G) {
    for (const BOARD_DEPEX_NAME &Named : BOARD_DEPEX_NAMES) {
      if (CompareGuid(Named.Guid, G)) {
        Add(Named.Name);
        return;
      }
    }
    Hex(G.Data1, 8);
    Char('-');
    Hex(G.Data2, 4);
    Char('-');
    Hex(G.Data3, 4);
    Char('-');
    for (UINTN Index = 0; Index < 8; Index++) {
      if (Index == 2) {
        Char('-');
      }
      Hex(G.Data4[Index], 2);
    }
  }
};

inline EFI_GUID GuidAt(const UINT8 *Code, UINTN Offset) {
  EFI_GUID G;
  UINT8 *Raw = reinterpret_cast<UINT8 *>(&G);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Raw[Index] = Code[Offset + Index];
  }
  return G;
}

}  // namespace board_depex_detail

// Scratch space for one decoding: every opcode takes at most one node.
struct BOARD_DEPEX_WORK {
  board_depex_detail::NODE Nodes[BOARD_DEPEX_MAX_SIZE];
  UINT16 Stack[BOARD_DEPEX_MAX_DEPTH + 1];
};

// Decodes Size bytes of byte code into Result's Text (TextSize bytes) and
// Missing (MissingSize bytes), evaluating each PUSH through Present.
//   EFI_BAD_BUFFER_SIZE     Size is 0 or more than BOARD_DEPEX_MAX_SIZE
//   EFI_INVALID_PARAMETER   byte code the DXE dispatcher would not evaluate: an
//                           unknown opcode, a PUSH operand past the end, an operator
//                           without its operands, BEFORE/AFTER/SOR out of place, no
//                           END or bytes after it, END with other than one value
//   EFI_OUT_OF_RESOURCES    the stack or the nesting deeper than BOARD_DEPEX_MAX_DEPTH
//   EFI_BUFFER_TOO_SMALL    a text did not fit (it is cut, still NUL-terminated)
inline EFI_STATUS BoardDepexDecode(const UINT8 *Code, UINTN Size, BOARD_DEPEX_PRESENT Present, VOID *Context,
                                   BOARD_DEPEX_WORK &Work, BOARD_DEPEX_RESULT &Result, UINTN TextSize,
                                   UINTN MissingSize) {
  using namespace board_depex_detail;
  TEXT Text = {Result.Text, TextSize, 0, FALSE};
  TEXT Missing = {Result.Missing, MissingSize, 0, FALSE};
  if (TextSize == 0 || MissingSize == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Text.Text[0] = '\0';
  Missing.Text[0] = '\0';
  Result.Holds = FALSE;
  if (Code == nullptr || Size == 0 || Size > BOARD_DEPEX_MAX_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // BEFORE and AFTER stand alone: the file is dispatched beside the one named,
  // whatever is installed.
  if (Code[0] == BOARD_DEPEX_BEFORE || Code[0] == BOARD_DEPEX_AFTER) {
    if (Size != 1 + sizeof(EFI_GUID) + 1 || Code[Size - 1] != BOARD_DEPEX_END) {
      return EFI_INVALID_PARAMETER;
    }
    Text.Add(Code[0] == BOARD_DEPEX_BEFORE ? "BEFORE " : "AFTER ");
    Text.Guid(GuidAt(Code, 1));
    Result.Holds = TRUE;
    return Text.Full ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  }
  UINTN Offset = 0;
  if (Code[0] == BOARD_DEPEX_SOR) {
    Text.Add("SOR ");
    Offset = 1;
  }
  UINTN NodeCount = 0;
  UINTN Depth = 0;
  BOOLEAN Ended = FALSE;
  while (Offset < Size && !Ended) {
    UINT8 Opcode = Code[Offset];
    NODE Node = {Opcode, FALSE, 1, 0, 0};
    UINTN Length = 1;
    switch (Opcode) {
      case BOARD_DEPEX_PUSH:
        if (Size - Offset < 1 + sizeof(EFI_GUID)) {
          return EFI_INVALID_PARAMETER;
        }
        Node.Left = static_cast<UINT16>(Offset + 1);
        Node.Value = Present(GuidAt(Code, Offset + 1), Context);
        Length += sizeof(EFI_GUID);
        break;
      case BOARD_DEPEX_TRUE:
      case BOARD_DEPEX_FALSE:
        Node.Value = Opcode == BOARD_DEPEX_TRUE;
        break;
      case BOARD_DEPEX_NOT:
        if (Depth < 1) {
          return EFI_INVALID_PARAMETER;
        }
        Node.Left = Work.Stack[--Depth];
        Node.Value = !Work.Nodes[Node.Left].Value;
        Node.Depth = static_cast<UINT8>(Work.Nodes[Node.Left].Depth + 1);
        break;
      case BOARD_DEPEX_AND:
      case BOARD_DEPEX_OR: {
        if (Depth < 2) {
          return EFI_INVALID_PARAMETER;
        }
        Node.Right = Work.Stack[--Depth];
        Node.Left = Work.Stack[--Depth];
        const NODE &L = Work.Nodes[Node.Left];
        const NODE &R = Work.Nodes[Node.Right];
        Node.Value = Opcode == BOARD_DEPEX_AND ? (L.Value && R.Value) : (L.Value || R.Value);
        Node.Depth = static_cast<UINT8>((L.Depth > R.Depth ? L.Depth : R.Depth) + 1);
        break;
      }
      case BOARD_DEPEX_END:
        if (Offset + 1 != Size || Depth != 1) {
          return EFI_INVALID_PARAMETER;
        }
        Ended = TRUE;
        continue;
      default:  // BEFORE, AFTER or SOR past the start, or no opcode at all
        return EFI_INVALID_PARAMETER;
    }
    if (Node.Depth > BOARD_DEPEX_MAX_DEPTH || Depth >= BOARD_DEPEX_MAX_DEPTH) {
      return EFI_OUT_OF_RESOURCES;
    }
    Work.Nodes[NodeCount] = Node;
    Work.Stack[Depth++] = static_cast<UINT16>(NodeCount++);
    Offset += Length;
  }
  if (!Ended) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT16 Root = Work.Stack[0];
  Result.Holds = Work.Nodes[Root].Value;

  // The tree printed in infix form with an explicit stack of (node, stage):
  // its depth is bounded above, so the stack is too.
  struct STEP {
    UINT16 Node;
    UINT8 Stage;
  } Steps[BOARD_DEPEX_MAX_DEPTH + 1];
  UINTN Top = 0;
  Steps[Top++] = {Root, 0};
  while (Top > 0) {
    STEP &Step = Steps[Top - 1];
    const NODE &Node = Work.Nodes[Step.Node];
    UINT8 Stage = Step.Stage++;
    if (Node.Opcode == BOARD_DEPEX_NOT) {
      if (Stage == 0) {
        Text.Add("NOT ");
        Steps[Top++] = {Node.Left, 0};
      } else {
        Top--;
      }
    } else if (Node.Opcode == BOARD_DEPEX_AND || Node.Opcode == BOARD_DEPEX_OR) {
      if (Stage == 0) {
        Text.Char('(');
        Steps[Top++] = {Node.Left, 0};
      } else if (Stage == 1) {
        Text.Add(Node.Opcode == BOARD_DEPEX_AND ? " AND " : " OR ");
        Steps[Top++] = {Node.Right, 0};
      } else {
        Text.Char(')');
        Top--;
      }
    } else {
      if (Node.Opcode == BOARD_DEPEX_PUSH) {
        Text.Guid(GuidAt(Code, Node.Left));
      } else {
        Text.Add(Node.Opcode == BOARD_DEPEX_TRUE ? "TRUE" : "FALSE");
      }
      Top--;
    }
  }

  // The absent protocols, each once, in the order the expression names them.
  if (!Result.Holds) {
    for (UINTN Index = 0; Index < NodeCount; Index++) {
      const NODE &Node = Work.Nodes[Index];
      if (Node.Opcode != BOARD_DEPEX_PUSH || Node.Value) {
        continue;
      }
      EFI_GUID G = GuidAt(Code, Node.Left);
      BOOLEAN Seen = FALSE;
      for (UINTN Earlier = 0; Earlier < Index && !Seen; Earlier++) {
        const NODE &Other = Work.Nodes[Earlier];
        Seen = Other.Opcode == BOARD_DEPEX_PUSH && !Other.Value && CompareGuid(GuidAt(Code, Other.Left), G);
      }
      if (!Seen) {
        if (Missing.Length != 0) {
          Missing.Char(' ');
        }
        Missing.Guid(G);
      }
    }
  }
  return Text.Full || Missing.Full ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
