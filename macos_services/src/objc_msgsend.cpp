// objc_msgSend and objc_msgSendSuper: callers cast them to the method's own type, so they
// must pass any argument list on untouched. A small trampoline saves the argument registers,
// asks msg_lookup for the method, puts the registers back and jumps to the method, which then
// sees the caller's arguments as if called directly.
//
// A struct result too large for registers comes back through a hidden pointer passed first
// (x86-64 SysV), which shifts the receiver and the selector one register along. Selectors live
// in a region of their own, so the lookup tells the two forms apart by whether the second
// register holds a selector.
#include <cstdint>

#include "fatal.hpp"
#include "runtime_internal.hpp"

#if !defined(__x86_64__)
#error "objc_msgSend is written for x86-64 only"
#endif

namespace {

using macos_services::fatal;

// Registers saved by the trampoline: rdi, rsi, rdx first.
enum Register { RDI = 0, RSI = 1, RDX = 2 };

}  // namespace

extern "C" {

// What a message to nil runs: zero in every result register, or, for a struct in memory, the
// memory left as it is.
[[gnu::visibility("hidden")]] void macos_services_nil_imp();
[[gnu::visibility("hidden")]] void macos_services_nil_memory_imp();

// Finds the method for the saved registers; for a super send, also replaces the objc_super
// pointer by its receiver. Entered from the trampoline: nothing unwinds out.
[[gnu::visibility("hidden")]] IMP macos_services_msg_lookup(std::uintptr_t* regs, int super_send) noexcept {
    int self_at = RDI;
    int sel_at = RSI;
    if (!macos_services::is_selector(reinterpret_cast<void*>(regs[RSI]))) {
        if (!macos_services::is_selector(reinterpret_cast<void*>(regs[RDX])))
            fatal("objc_msgSend: the selector is not a registered selector");
        self_at = RSI;  // a struct result in memory: its pointer came first
        sel_at = RDX;
    }
    auto op = reinterpret_cast<SEL>(regs[sel_at]);
    id receiver;
    Class start;
    if (super_send) {
        auto* s = reinterpret_cast<objc_super*>(regs[self_at]);
        if (!s)
            fatal("objc_msgSendSuper: no objc_super");
        receiver = s->receiver;
        start = s->super_class;
        regs[self_at] = reinterpret_cast<std::uintptr_t>(receiver);
    } else {
        receiver = reinterpret_cast<id>(regs[self_at]);
        start = receiver ? receiver->isa : nullptr;
    }
    if (!receiver)
        return self_at == RDI ? macos_services_nil_imp : macos_services_nil_memory_imp;
    IMP imp = macos_services::find_method(start, op);
    if (!imp)
        macos_services::unrecognized_selector(receiver, op);
    return imp;
}

}  // extern "C"

// Frame: rbp, then 208 bytes (16-byte aligned) holding rdi, rsi, rdx, rcx, r8, r9, rax (the
// vector-register count of a variadic call) and xmm0 to xmm7.
#define MSG_SEND_TRAMPOLINE(name, super_send) \
    ".globl " name                            \
    "\n"                                      \
    ".type " name                             \
    ", @function\n"                           \
    ".p2align 4\n" name                       \
    ":\n"                                     \
    ".cfi_startproc\n"                        \
    "pushq %rbp\n"                            \
    ".cfi_def_cfa_offset 16\n"                \
    ".cfi_offset %rbp, -16\n"                 \
    "movq %rsp, %rbp\n"                       \
    ".cfi_def_cfa_register %rbp\n"            \
    "subq $208, %rsp\n"                       \
    "movq %rdi, 0(%rsp)\n"                    \
    "movq %rsi, 8(%rsp)\n"                    \
    "movq %rdx, 16(%rsp)\n"                   \
    "movq %rcx, 24(%rsp)\n"                   \
    "movq %r8, 32(%rsp)\n"                    \
    "movq %r9, 40(%rsp)\n"                    \
    "movq %rax, 48(%rsp)\n"                   \
    "movdqa %xmm0, 64(%rsp)\n"                \
    "movdqa %xmm1, 80(%rsp)\n"                \
    "movdqa %xmm2, 96(%rsp)\n"                \
    "movdqa %xmm3, 112(%rsp)\n"               \
    "movdqa %xmm4, 128(%rsp)\n"               \
    "movdqa %xmm5, 144(%rsp)\n"               \
    "movdqa %xmm6, 160(%rsp)\n"               \
    "movdqa %xmm7, 176(%rsp)\n"               \
    "movq %rsp, %rdi\n"                       \
    "movl $" #super_send                      \
    ", %esi\n"                                \
    "call macos_services_msg_lookup\n"        \
    "movq %rax, %r11\n"                       \
    "movq 0(%rsp), %rdi\n"                    \
    "movq 8(%rsp), %rsi\n"                    \
    "movq 16(%rsp), %rdx\n"                   \
    "movq 24(%rsp), %rcx\n"                   \
    "movq 32(%rsp), %r8\n"                    \
    "movq 40(%rsp), %r9\n"                    \
    "movq 48(%rsp), %rax\n"                   \
    "movdqa 64(%rsp), %xmm0\n"                \
    "movdqa 80(%rsp), %xmm1\n"                \
    "movdqa 96(%rsp), %xmm2\n"                \
    "movdqa 112(%rsp), %xmm3\n"               \
    "movdqa 128(%rsp), %xmm4\n"               \
    "movdqa 144(%rsp), %xmm5\n"               \
    "movdqa 160(%rsp), %xmm6\n"               \
    "movdqa 176(%rsp), %xmm7\n"               \
    "leave\n"                                 \
    ".cfi_def_cfa %rsp, 8\n"                  \
    "jmpq *%r11\n"                            \
    ".cfi_endproc\n"                          \
    ".size " name ", . - " name "\n"

__asm__(".text\n" MSG_SEND_TRAMPOLINE("objc_msgSend", 0) MSG_SEND_TRAMPOLINE(
    "objc_msgSendSuper",
    1) ".globl macos_services_nil_imp\n"
       ".hidden macos_services_nil_imp\n"
       ".type macos_services_nil_imp, @function\n"
       "macos_services_nil_imp:\n"
       "xorl %eax, %eax\n"
       "xorl %edx, %edx\n"
       "pxor %xmm0, %xmm0\n"
       "pxor %xmm1, %xmm1\n"
       "ret\n"
       ".size macos_services_nil_imp, . - macos_services_nil_imp\n"
       ".globl macos_services_nil_memory_imp\n"
       ".hidden macos_services_nil_memory_imp\n"
       ".type macos_services_nil_memory_imp, @function\n"
       "macos_services_nil_memory_imp:\n"
       "movq %rdi, %rax\n"
       "ret\n"
       ".size macos_services_nil_memory_imp, . - macos_services_nil_memory_imp\n");
