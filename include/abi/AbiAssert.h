/* Layout checks that compile as C11 and as C++: the structures in this folder
   are shared with C consumers built by other tool chains, so they use neither
   constexpr nor C++'s static_assert directly. */
#ifndef BOARD_ABI_ASSERT_H_
#define BOARD_ABI_ASSERT_H_

#ifdef __cplusplus
#define BOARD_ABI_ASSERT(Condition, Message) static_assert(Condition, Message)
#else
#define BOARD_ABI_ASSERT(Condition, Message) _Static_assert(Condition, Message)
#endif
#define BOARD_ABI_OFFSET(Type, Field) __builtin_offsetof(Type, Field)

#endif
