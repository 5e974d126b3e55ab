module example.org/kalestrin/core

go 1.21
