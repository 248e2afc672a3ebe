#include <iostream>

#include "main/game.h"

int main()
{
    switch (menu()) {
    case 1:
        gameLoop();
        return 0;
    case 2:
    case 3:
        return 0;
    default:
        std::cerr << "Choose 1~2" << std::endl;
        return -1;
    }
}
