#!/usr/bin/python3
# Makes a copy of one of the face reader's models with damaged weights, for its tests:
#   damaged_model.py <model> <copy> nan|inf|zeros
#   nan:   one weight in the middle of the network is not a number, so that every output is none
#   inf:   the bias of the layer that makes the first output is infinite in its first number, so that
#          output holds an infinite number
#   zeros: every weight is zero: the outputs are numbers, but no reading a network gives
# Exits with 77 when python3-onnx is missing (the test then skips these models).
import sys

try:
    import numpy as np
    import onnx
    from onnx import numpy_helper
except ImportError:
    sys.exit(77)

source, copy, damage = sys.argv[1:4]
model = onnx.load(source)
graph = model.graph
weights = {t.name: t for t in graph.initializer}


def replace(tensor, values):
    tensor.CopyFrom(numpy_helper.from_array(values.astype(np.float32), tensor.name))


def floats(tensor):
    return tensor.data_type == onnx.TensorProto.FLOAT


if damage == "nan":
    large = [t for t in graph.initializer if floats(t) and np.prod(t.dims) > 16]
    tensor = large[len(large) // 2]
    values = numpy_helper.to_array(tensor).copy()
    values.flat[0] = np.nan
    replace(tensor, values)
elif damage == "inf":
    # From the first output back, through the layers that only pass it on, to the one with a bias.
    made_by = {out: node for node in graph.node for out in node.output}
    node = made_by[graph.output[0].name]
    while not (node.op_type in ("Conv", "Gemm") and len(node.input) > 2):
        node = made_by[next(i for i in node.input if i not in weights)]
    bias = weights[node.input[2]]
    values = numpy_helper.to_array(bias).copy()
    values.flat[0] = np.inf
    replace(bias, values)
elif damage == "zeros":
    for tensor in graph.initializer:
        if floats(tensor):
            replace(tensor, np.zeros(numpy_helper.to_array(tensor).shape))
else:
    sys.exit("damage: nan, inf or zeros")
onnx.save(model, copy)
