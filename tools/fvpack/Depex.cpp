/*
 * Turns dependency-expression text into DXE byte code and reads byte code back into text. The
 * compiler splits the text into tokens, then parses it by recursive descent (Expression, Term,
 * Factor) and appends each operator after its operands, so the byte code comes out postfix as
 * parsing goes. DescribeDepex runs byte code on a stack of node indices to build a tree, which
 * RenderDepex prints without recursion. Both directions use the NamedProtocols table, so a name
 * that compiles to a GUID is printed back as that same name.
 */
#include "Depex.h"

#include <cctype>
#include <cstring>

#include "BoardDepex.h"

namespace fvpack {

// One table of names for the compiler here and for the firmware's reader of
// depex sections (BoardDepex.h), so that both spell a protocol alike.
const std::vector<NamedProtocol> &NamedProtocols() {
  // Built once, on the first call. The static_assert turns a size mismatch between the header's
  // GUID and Guid into a compile error before the raw copy.
  static const std::vector<NamedProtocol> Protocols = [] {
    std::vector<NamedProtocol> List;
    for (const BOARD_DEPEX_NAME &Entry : BOARD_DEPEX_NAMES) {
      Guid Value;
      static_assert(sizeof(Value) == sizeof(Entry.Guid));
      std::memcpy(&Value, &Entry.Guid, sizeof(Value));
      List.push_back({Entry.Name, Value});
    }
    return List;
  }();
  return Protocols;
}

namespace {

class DepexCompiler {
 public:
  explicit DepexCompiler(const std::string &Text) : mText(Text) { Tokenize(); }

  Bytes Compile() {
    if (mTokens.empty()) {
      throw FormatError("depex: empty expression");
    }
    // BEFORE <file GUID> and AFTER <file GUID> stand alone: the dispatcher
    // runs the file just before or just after the one named.
    if (mTokens.size() == 2 && (mTokens[0] == "BEFORE" || mTokens[0] == "AFTER")) {
      mCode.push_back(mTokens[0] == "BEFORE" ? DEPEX_BEFORE : DEPEX_AFTER);
      // Operand accepts a protocol name here as well as a GUID. The code is always 1 +
      // sizeof(Guid) + 1 bytes, which is the exact shape DescribeDepex checks for.
      const Guid File = Operand(mTokens[1]);
      const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&File);
      mCode.insert(mCode.end(), Raw, Raw + sizeof(Guid));
      mCode.push_back(DEPEX_END);
      return mCode;
    }
    Expression();
    // Catches tokens left over after a complete expression, such as "A B" or a stray ")".
    if (mNext != mTokens.size()) {
      throw FormatError("depex: unexpected '" + mTokens[mNext] + "' in '" + mText + "'");
    }
    mCode.push_back(DEPEX_END);
    // Checked only after END is added. The fixed-size BEFORE/AFTER path returns earlier and skips
    // this check.
    if (mCode.size() > DEPEX_MAX_SIZE) {
      throw FormatError("depex: compiles to " + std::to_string(mCode.size()) + " bytes, more than the " +
                        std::to_string(DEPEX_MAX_SIZE) + " a dependency expression may have");
    }
    return mCode;
  }

 private:
  // Each parenthesis is its own token, and any other run of characters that are not spaces or
  // parentheses is one token. So "NOT(A)" gives NOT, (, A, ). Keywords match case-sensitively.
  void Tokenize() {
    size_t Index = 0;
    while (Index < mText.size()) {
      unsigned char Character = static_cast<unsigned char>(mText[Index]);
      if (std::isspace(Character)) {
        Index++;
      } else if (Character == '(' || Character == ')') {
        mTokens.emplace_back(1, char(Character));
        Index++;
      } else {
        size_t End = Index;
        while (End < mText.size() && !std::isspace(static_cast<unsigned char>(mText[End])) && mText[End] != '(' &&
               mText[End] != ')') {
          End++;
        }
        mTokens.push_back(mText.substr(Index, End - Index));
        Index = End;
      }
    }
  }

  const std::string *Peek() const { return mNext < mTokens.size() ? &mTokens[mNext] : nullptr; }

  // Left-associative: "A OR B OR C" emits PUSH A, PUSH B, OR, PUSH C, OR.
  void Expression() {
    Term();
    while (Peek() != nullptr && *Peek() == "OR") {
      mNext++;
      Term();
      mCode.push_back(DEPEX_OR);
    }
  }

  // Because Expression calls Term, AND groups first: "A OR B AND C" emits A, B, C, AND, OR.
  void Term() {
    Factor();
    while (Peek() != nullptr && *Peek() == "AND") {
      mNext++;
      Factor();
      mCode.push_back(DEPEX_AND);
    }
  }

  // Counts the recursion of NOT and parentheses, which the input controls.
  struct Nesting {
    // Depth is counted on entry and released in the destructor, including when an exception
    // unwinds. The level past DEPEX_MAX_NESTING throws before any deeper recursion happens.
    explicit Nesting(DepexCompiler &Compiler) : mCompiler(Compiler) {
      if (++mCompiler.mDepth > DEPEX_MAX_NESTING) {
        throw FormatError("depex: NOT and parentheses nested deeper than " + std::to_string(DEPEX_MAX_NESTING));
      }
    }
    ~Nesting() { mCompiler.mDepth--; }
    DepexCompiler &mCompiler;
  };

  void Factor() {
    const std::string *Token = Peek();
    if (Token == nullptr) {
      throw FormatError("depex: expression ends where an operand is due: '" + mText + "'");
    }
    // The token is consumed before branching so that recursive calls peek at the token after it.
    mNext++;
    if (*Token == "NOT") {
      Nesting Level(*this);
      Factor();
      mCode.push_back(DEPEX_NOT);
    } else if (*Token == "(") {
      Nesting Level(*this);
      Expression();
      // "(A B" fails here: Expression stops after A, and "B" is not ")".
      if (Peek() == nullptr || *Peek() != ")") {
        throw FormatError("depex: missing ')' in '" + mText + "'");
      }
      mNext++;
    } else if (*Token == "TRUE") {
      mCode.push_back(DEPEX_TRUE);
    } else if (*Token == "FALSE") {
      mCode.push_back(DEPEX_FALSE);
    } else {
      Push(Operand(*Token));
    }
  }

  Guid Operand(const std::string &Token) const {
    for (const NamedProtocol &Protocol : NamedProtocols()) {
      if (Token == Protocol.Name) {
        return Protocol.Value;
      }
    }
    // Table names are tried first, so a name always wins. Any other token is passed on as a GUID
    // only if it has 36 characters with a hyphen at index 8; the rest of the checking is left to
    // Guid::Parse.
    if (Token.size() == 36 && Token[8] == '-') {
      return Guid::Parse(Token);
    }
    throw FormatError("depex: unknown operand '" + Token + "' (neither a known protocol name nor a GUID)");
  }

  void Push(const Guid &Value) {
    mCode.push_back(DEPEX_PUSH);
    const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Value);
    mCode.insert(mCode.end(), Raw, Raw + sizeof(Guid));
  }

  std::string mText;
  std::vector<std::string> mTokens;
  size_t mNext = 0;
  size_t mDepth = 0;
  Bytes mCode;
};

std::string ProtocolName(const Guid &Value) {
  for (const NamedProtocol &Protocol : NamedProtocols()) {
    if (Protocol.Value == Value) {
      return Protocol.Name;
    }
  }
  // An unnamed GUID is printed in registry format.
  return Value.ToString();
}

// Prints the tree below Root in infix form without recursion: the input
// decides the depth.
template <typename NodeList>
std::string RenderDepex(const NodeList &Nodes, size_t Root) {
  std::string Out;
  struct Step {
    size_t Node;
    int Stage;
  };
  // Each node's Stage counts its visits. NOT prints at stage 0 and pops at stage 1; AND and OR
  // print "(" at 0, the operator at 1 and ")" at 2. Stage is incremented before push_back because
  // push_back may reallocate Work and invalidate Top. Example: A, B, AND, NOT renders as "NOT (A
  // AND B)".
  std::vector<Step> Work{{Root, 0}};
  while (!Work.empty()) {
    Step &Top = Work.back();
    const auto &Current = Nodes[Top.Node];
    if (Current.Opcode == DEPEX_NOT) {
      if (Top.Stage++ == 0) {
        Out += "NOT ";
        Work.push_back({Current.Left, 0});
      } else {
        Work.pop_back();
      }
    } else if (Current.Opcode == DEPEX_AND || Current.Opcode == DEPEX_OR) {
      int Stage = Top.Stage++;
      if (Stage == 0) {
        Out += "(";
        Work.push_back({Current.Left, 0});
      } else if (Stage == 1) {
        Out += Current.Opcode == DEPEX_AND ? " AND " : " OR ";
        Work.push_back({Current.Right, 0});
      } else {
        Out += ")";
        Work.pop_back();
      }
    } else {
      Out += Current.Leaf;
      Work.pop_back();
    }
  }
  return Out;
}

}  // namespace

Bytes CompileDepex(const std::string &Expression) { return DepexCompiler(Expression).Compile(); }

std::string DescribeDepex(const uint8_t *Code, size_t Size) {
  // Refusing oversized input up front also bounds Nodes and Stack by Size.
  if (Size > DEPEX_MAX_SIZE) {
    throw FormatError("depex: " + std::to_string(Size) + " bytes, more than the " + std::to_string(DEPEX_MAX_SIZE) +
                      " a dependency expression may have");
  }
  // Evaluated as the dispatcher does, on a stack of operands; each operand is
  // a node of a tree that is printed once at the end, so neither time nor
  // memory grows faster than the byte code.
  struct Node {
    uint8_t Opcode;
    std::string Leaf;  // PUSH, TRUE, FALSE
    size_t Left = 0;   // NOT, AND, OR
    size_t Right = 0;  // AND, OR
  };
  std::vector<Node> Nodes;
  std::vector<size_t> Stack;
  std::string Prefix;
  size_t Offset = 0;
  // The error names the offset of the operator that found the stack empty.
  auto Pop = [&]() {
    if (Stack.empty()) {
      throw FormatError("depex: operator without operand at byte " + std::to_string(Offset));
    }
    size_t Top = Stack.back();
    Stack.pop_back();
    return Top;
  };
  auto Add = [&](Node Value) {
    Nodes.push_back(std::move(Value));
    Stack.push_back(Nodes.size() - 1);
  };
  while (Offset < Size) {
    uint8_t Opcode = Code[Offset];
    // PUSH advances past its GUID and skips the single-byte step at the end of the loop.
    if (Opcode == DEPEX_PUSH) {
      if (Offset + 1 + sizeof(Guid) > Size) {
        throw FormatError("depex: PUSH operand runs past the section");
      }
      Guid Value;
      std::memcpy(&Value, Code + Offset + 1, sizeof(Guid));
      Add({Opcode, ProtocolName(Value)});
      Offset += 1 + sizeof(Guid);
      continue;
    }
    if (Opcode == DEPEX_END) {
      // END must be the last byte and leave exactly one value. PUSH A, PUSH B, END leaves two
      // values and is refused.
      if (Offset + 1 != Size || Stack.size() != 1) {
        throw FormatError("depex: END must close an expression of one value at the end of the section");
      }
      return Prefix + RenderDepex(Nodes, Stack.back());
    }
    if (Opcode == DEPEX_AND || Opcode == DEPEX_OR) {
      // The right operand is popped first because it was pushed last.
      size_t Right = Pop();
      size_t Left = Pop();
      Add({Opcode, "", Left, Right});
    } else if (Opcode == DEPEX_NOT) {
      Add({Opcode, "", Pop()});
    } else if (Opcode == DEPEX_TRUE || Opcode == DEPEX_FALSE) {
      Add({Opcode, Opcode == DEPEX_TRUE ? "TRUE" : "FALSE"});
    } else if ((Opcode == DEPEX_BEFORE || Opcode == DEPEX_AFTER) && Offset == 0 && Size == 1 + sizeof(Guid) + 1 &&
               Code[Size - 1] == DEPEX_END) {
      Guid Value;
      std::memcpy(&Value, Code + 1, sizeof(Guid));
      return std::string(Opcode == DEPEX_BEFORE ? "BEFORE " : "AFTER ") + ProtocolName(Value);
    } else if (Opcode == DEPEX_SOR && Offset == 0) {
      Prefix = "SOR ";
    } else {
      throw FormatError("depex: opcode " + std::to_string(Opcode) + " not valid at byte " + std::to_string(Offset));
    }
    Offset++;
  }
  // Reached when the bytes run out without an END, including when Size is 0.
  throw FormatError("depex: no END opcode");
}

}  // namespace fvpack
