"""What the end-to-end tests and the benches share: waiting on a named condition, a local page
server, clipboard owners, the processes below the program, the program itself on an X display,
and what disturbs its web processes. Importable with tests/support on PYTHONPATH, which CTest
and the test wrappers set."""
