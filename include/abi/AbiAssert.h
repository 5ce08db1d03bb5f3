/* Layout checks that compile as C11 and as C++, and under every tool chain an
   EDK II module is built with: the structures in this folder are shared with
   C consumers built by other tool chains, so they use neither constexpr nor
   C++'s static_assert directly. Under MdePkg's Base.h (an EDK II module), its
   STATIC_ASSERT and OFFSET_OF already switch for each compiler, Microsoft's
   included, and are used as they are. */
#ifndef BOARD_ABI_ASSERT_H_
#define BOARD_ABI_ASSERT_H_

#if defined(STATIC_ASSERT) && defined(OFFSET_OF)
#define BOARD_ABI_ASSERT(Condition, Message) STATIC_ASSERT(Condition, Message)
#define BOARD_ABI_OFFSET(Type, Field) OFFSET_OF(Type, Field)
#else
#if defined(__cplusplus)
#define BOARD_ABI_ASSERT(Condition, Message) static_assert(Condition, Message)
#elif defined(_MSC_VER) && !defined(__clang__)
/* Microsoft's C compiler has static_assert as a keyword-like extension. */
#define BOARD_ABI_ASSERT(Condition, Message) static_assert(Condition, Message)
#else
#define BOARD_ABI_ASSERT(Condition, Message) _Static_assert(Condition, Message)
#endif
#if defined(__GNUC__) || defined(__clang__)
#define BOARD_ABI_OFFSET(Type, Field) __builtin_offsetof(Type, Field)
#else
#define BOARD_ABI_OFFSET(Type, Field) ((UINTN) & (((Type *)0)->Field))
#endif
#endif

#endif
