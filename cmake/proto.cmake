# Code generation from the schema files under proto/.
find_program(PROTOC protoc REQUIRED)
find_program(PROTOC_C protoc-c)
