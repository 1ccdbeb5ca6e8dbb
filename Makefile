run:
	scripts/run

test:
	scripts/test

build:
	scripts/setup && scripts/build

.PHONY: run test build
