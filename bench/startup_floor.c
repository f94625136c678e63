/* The least a program can do for one run of pairswap's dialogue: read one
 * number, print its code, exit. Built and linked as the program is, it is the
 * floor that startup_instructions.sh measures the real program against. */
#include <stdio.h>

int main(void)
{
    int number = 0;
    long long code = 0;
    long long place_value = 1;

    puts("Please enter a number: ");
    if (scanf("%d", &number) != 1)
        return 1;
    for (int remaining = number; remaining > 0; remaining /= 100) {
        code += (remaining % 10 * 10 + remaining / 10 % 10) * place_value;
        place_value *= 100;
    }
    printf("ramze adade dade shode= %lld\n", code);
    return 0;
}
