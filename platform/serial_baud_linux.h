#pragma once
// Rates that have no Bnnn constant go through the kernel's termios2 (BOTHER). It lives in a file
// of its own because <asm/termbits.h> and glibc's <termios.h> cannot share a translation unit.
namespace platform::detail {

// Sets input and output rate on an open tty; errno on failure.
int set_other_baud(int fd, int baud);
// The output rate the driver reports; errno on failure.
int get_other_baud(int fd, int& baud);

}  // namespace platform::detail
