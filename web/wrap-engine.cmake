# Writes OUTPUT: the module's script (MODULE) and the jobs it does
# (ENGINE) as the body of one function, fcsEngine(scope), which the page
# runs in a worker made from its source, or in the page itself.
file(READ ${MODULE} module)
file(READ ${ENGINE} engine)
file(WRITE ${OUTPUT}
  "// The filter as WebAssembly and the jobs it does (web/engine.js).\n"
  "function fcsEngine(scope) {\n${module}\n${engine}}\n")
