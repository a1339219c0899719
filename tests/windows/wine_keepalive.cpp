// Sleeps until it is ended. Started first under wine and ended last, it keeps wine's services
// (wineserver and its helpers) running between the stage's programs: each of them then starts in
// a tenth of a second instead of three and a half.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
