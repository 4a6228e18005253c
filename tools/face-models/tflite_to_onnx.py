#!/usr/bin/python3
"""Converts a TensorFlow Lite model (a FlatBuffer, file identifier "TFL3") into an ONNX model that
OpenCV's DNN module (4.6) reads.

    tflite_to_onnx.py MODEL.tflite OUT.onnx [--keep NAME,...] [--outputs-sized N,...]
        convert; --keep: only the named outputs and what they need; --outputs-sized: MODEL is a packed
        assets file holding several models, and the one whose outputs hold N, ... values is converted
    tflite_to_onnx.py --ops MODEL.tflite         list the model's inputs, outputs and operators

The FlatBuffer is read with flatbuffers' generic table reader: each table is walked by the slot numbers
of its fields in the TensorFlow Lite schema (field n sits at vtable offset 4 + 2n; a union takes two
slots, its type first). Only the operators small vision models use are converted; anything else stops
the conversion with its name.

Layout: TensorFlow Lite keeps images as NHWC, OpenCV's convolutions want NCHW. Every four-dimensional
activation is kept as NCHW here, the model's image input included (1 x 3 x H x W); constants are
rearranged when they are written; a reshape of a four-dimensional activation goes through NHWC so that
the element order stays TensorFlow Lite's; four-dimensional outputs are handed back as NHWC.
Float16 weights (a constant feeding DEQUANTIZE) are widened to float32 as they are written.
OpenCV 4.6 reads Clip only in its older form (bounds as attributes, which opset 11 no longer allows), so
a ReLU6 is written as relu(x) - relu(x - 6).
"""

import sys

import flatbuffers
import numpy as np
import onnx
from flatbuffers import number_types as N
from onnx import TensorProto, helper, numpy_helper

# ---- Reading the FlatBuffer


class Table:
    """One table of the buffer, read by the slot numbers of its fields."""

    def __init__(self, buf, pos):
        self.t = flatbuffers.table.Table(buf, pos)

    def _at(self, slot):
        return self.t.Offset(4 + 2 * slot)

    def scalar(self, slot, flags, default=0):
        o = self._at(slot)
        return self.t.Get(flags, o + self.t.Pos) if o else default

    def table(self, slot):
        o = self._at(slot)
        return Table(self.t.Bytes, self.t.Indirect(o + self.t.Pos)) if o else None

    def tables(self, slot):
        o = self._at(slot)
        if not o:
            return []
        start = self.t.Vector(o)
        return [Table(self.t.Bytes, self.t.Indirect(start + 4 * i)) for i in range(self.t.VectorLen(o))]

    def numbers(self, slot, flags):
        o = self._at(slot)
        if not o:
            return np.zeros(0, dtype=np.uint8)
        return self.t.GetVectorAsNumpy(flags, o)

    def string(self, slot):
        o = self._at(slot)
        return self.t.String(o + self.t.Pos).decode("utf-8", "replace") if o else ""


# Slots of the schema's tables used here.
MODEL_OPCODES, MODEL_SUBGRAPHS, MODEL_BUFFERS = 1, 2, 4
OPCODE_DEPRECATED, OPCODE_CUSTOM, OPCODE_BUILTIN = 0, 1, 3
GRAPH_TENSORS, GRAPH_INPUTS, GRAPH_OUTPUTS, GRAPH_OPERATORS = 0, 1, 2, 3
TENSOR_SHAPE, TENSOR_TYPE, TENSOR_BUFFER, TENSOR_NAME = 0, 1, 2, 3
BUFFER_DATA = 0
OP_OPCODE, OP_INPUTS, OP_OUTPUTS, OP_OPTIONS = 0, 1, 2, 4

# Tensor element types.
TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 9: np.int8, 7: np.int16}

# Builtin operator codes.
OPS = {0: "ADD", 1: "AVERAGE_POOL_2D", 2: "CONCATENATION", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D",
       6: "DEQUANTIZE", 9: "FULLY_CONNECTED", 14: "LOGISTIC", 17: "MAX_POOL_2D", 18: "MUL", 19: "RELU",
       21: "RELU6", 22: "RESHAPE", 23: "RESIZE_BILINEAR", 28: "TANH", 32: "CUSTOM", 34: "PAD", 39: "TRANSPOSE",
       40: "MEAN", 41: "SUB", 42: "DIV", 43: "SQUEEZE", 45: "STRIDED_SLICE", 54: "PRELU", 60: "PADV2",
       65: "SLICE", 67: "TRANSPOSE_CONV", 97: "LEAKY_RELU", 116: "HARD_SWISH"}

# Fused activations: NONE, RELU, RELU_N1_TO_1, RELU6.
ACT_NONE, ACT_RELU, ACT_RELU_N1_TO_1, ACT_RELU6 = 0, 1, 2, 3


class Tensor:
    def __init__(self, index, table, buffers):
        self.index = index
        self.shape = [int(v) for v in table.numbers(TENSOR_SHAPE, N.Int32Flags)]
        kind = table.scalar(TENSOR_TYPE, N.Int8Flags)
        if kind not in TYPES:
            raise SystemExit(f"tensor {index}: element type {kind} is not handled")
        self.dtype = TYPES[kind]
        self.name = table.string(TENSOR_NAME)
        self.data = None
        b = table.scalar(TENSOR_BUFFER, N.Uint32Flags)
        if 0 < b < len(buffers):
            raw = buffers[b].numbers(BUFFER_DATA, N.Uint8Flags)
            if raw.size:
                self.data = np.frombuffer(raw.tobytes(), dtype=self.dtype).reshape(self.shape or [])


class Operator:
    def __init__(self, table, opcodes):
        self.code = opcodes[table.scalar(OP_OPCODE, N.Uint32Flags)]
        self.name = OPS.get(self.code, f"builtin {self.code}")
        self.inputs = [int(v) for v in table.numbers(OP_INPUTS, N.Int32Flags)]
        self.outputs = [int(v) for v in table.numbers(OP_OUTPUTS, N.Int32Flags)]
        self.options = table.table(OP_OPTIONS)

    def option(self, slot, flags, default=0):
        return self.options.scalar(slot, flags, default) if self.options else default


def read_model(path, buf=None):
    if buf is None:
        buf = bytearray(open(path, "rb").read())
    if len(buf) < 8 or bytes(buf[4:8]) != b"TFL3":
        raise SystemExit(f"{path}: not a TensorFlow Lite model")
    model = Table(buf, flatbuffers.encode.Get(flatbuffers.packer.uoffset, buf, 0))
    opcodes = []
    for oc in model.tables(MODEL_OPCODES):
        # Newer writers keep codes above 127 in the int field and 127 in the old byte one.
        code = max(oc.scalar(OPCODE_DEPRECATED, N.Int8Flags), oc.scalar(OPCODE_BUILTIN, N.Int32Flags))
        opcodes.append(code)
    buffers = model.tables(MODEL_BUFFERS)
    graphs = model.tables(MODEL_SUBGRAPHS)
    if len(graphs) != 1:
        raise SystemExit(f"{path}: {len(graphs)} subgraphs; one is handled")
    g = graphs[0]
    tensors = [Tensor(i, t, buffers) for i, t in enumerate(g.tables(GRAPH_TENSORS))]
    inputs = [int(v) for v in g.numbers(GRAPH_INPUTS, N.Int32Flags)]
    outputs = [int(v) for v in g.numbers(GRAPH_OUTPUTS, N.Int32Flags)]
    operators = [Operator(o, opcodes) for o in g.tables(GRAPH_OPERATORS)]
    return tensors, inputs, outputs, operators


def find_packed(path, sizes):
    """The model inside a packed assets file (files laid end to end) whose outputs hold `sizes` values.

    A model starts 4 bytes before its identifier "TFL3"; a FlatBuffer reads from its start and ignores
    what follows, so each candidate is read from there to the end of the file. A candidate that does not
    read (the four letters inside weights) is passed over."""
    data = bytearray(open(path, "rb").read())
    start = data.find(b"TFL3", 4)
    while start != -1:
        try:
            model = read_model(f"{path}@{start - 4}", data[start - 4:])
            tensors, _, outputs, _ = model
            if [int(np.prod(tensors[i].shape)) for i in outputs] == sizes:
                return model
        except (SystemExit, Exception):  # not a model here
            pass
        start = data.find(b"TFL3", start + 1)
    raise SystemExit(f"{path}: no model with outputs of {sizes} values")


# ---- Writing ONNX


NHWC_TO_NCHW = [0, 3, 1, 2]
NCHW_TO_NHWC = [0, 2, 3, 1]


class Converter:
    def __init__(self, tensors, inputs, outputs, operators, keep=()):
        self.keep = set(keep)
        self.tensors, self.inputs, self.outputs, self.operators = tensors, inputs, outputs, operators
        self.nodes, self.inits = [], []
        self.names = {}       # tensor index -> ONNX value name
        self.consts = {}      # tensor index -> numpy array (TensorFlow Lite layout)
        self.nchw = set()     # tensor indexes kept as NCHW
        self.shape = {}       # tensor index -> TensorFlow Lite shape
        self.counter = 0
        for t in tensors:
            self.shape[t.index] = t.shape
            if t.data is not None:
                self.consts[t.index] = t.data

    def fresh(self, hint):
        self.counter += 1
        return f"{hint}_{self.counter}"

    def init(self, array, hint="w"):
        name = self.fresh(hint)
        if array.dtype == np.float16 or array.dtype == np.float64:
            array = array.astype(np.float32)
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def node(self, op, ins, hint, **attrs):
        out = self.fresh(hint)
        self.nodes.append(helper.make_node(op, ins, [out], name=out, **attrs))
        return out

    def value(self, i):
        """The ONNX name of tensor i; a constant is written as an initializer in its layout."""
        if i in self.names:
            return self.names[i]
        if i in self.consts:
            return self.init(self.consts[i], "c")
        raise SystemExit(f"tensor {i} ({self.tensors[i].name}) is used before it is made")

    def const(self, i):
        if i not in self.consts:
            raise SystemExit(f"tensor {i} ({self.tensors[i].name}) must be a constant")
        return self.consts[i]

    def operand(self, i, other):
        """An operand of an element-wise operation next to `other`: a constant that meets a NCHW
        activation is rearranged to broadcast as NCHW."""
        if i in self.consts and other in self.nchw:
            c = self.consts[i].astype(np.float32)
            if c.ndim == 4:
                c = c.transpose(NHWC_TO_NCHW)
            elif c.ndim >= 1:
                c = c.reshape([-1]).reshape(1, -1, 1, 1) if c.size > 1 else c.reshape([])
            return self.init(c, "c")
        return self.value(i)

    def emit(self, i, name, nchw):
        self.names[i] = name
        if nchw:
            self.nchw.add(i)

    def activation(self, name, act):
        if act == ACT_NONE:
            return name
        if act == ACT_RELU:
            return self.node("Relu", [name], "relu")
        if act == ACT_RELU6:
            return self.clip(name, 0.0, 6.0)
        raise SystemExit(f"fused activation {act} is not handled")

    def clip(self, name, low, high):
        # OpenCV 4.6 reads Clip only in its old form, with the bounds as attributes, which opset 11 no
        # longer has: min(max(x, 0), high) is written as relu(x) - relu(x - high).
        if low != 0.0:
            raise SystemExit(f"clipping from {low} is not handled")
        high_name = self.init(np.array(high, dtype=np.float32), "max")
        below = self.node("Relu", [name], "relu")
        over = self.node("Relu", [self.node("Sub", [name, high_name], "sub")], "relu")
        return self.node("Sub", [below, over], "clip")

    @staticmethod
    def same_pads(size, kernel, stride, dilation):
        out = (size + stride - 1) // stride
        total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
        return total // 2, total - total // 2

    def pads(self, op, x_shape, kh, kw, sh, sw, dh=1, dw=1, padding_slot=0):
        if op.option(padding_slot, N.Int8Flags) == 1:  # VALID
            return [0, 0, 0, 0]
        top, bottom = self.same_pads(x_shape[1], kh, sh, dh)
        left, right = self.same_pads(x_shape[2], kw, sw, dw)
        return [top, left, bottom, right]

    # ---- Operators

    def conv(self, op, depthwise):
        x, w = op.inputs[0], op.inputs[1]
        weights = self.const(w).astype(np.float32)
        xs = self.shape[x]
        if depthwise:  # [1, kh, kw, out]
            sw, sh, mult = op.option(1, N.Int32Flags), op.option(2, N.Int32Flags), op.option(3, N.Int32Flags, 1)
            act = op.option(4, N.Int8Flags)
            dw, dh = op.option(5, N.Int32Flags, 1), op.option(6, N.Int32Flags, 1)
            kernel = weights.transpose(3, 0, 1, 2)  # [out, 1, kh, kw]
            group = xs[3]
            if weights.shape[3] != xs[3] * max(mult, 1):
                raise SystemExit("depthwise convolution with an unexpected channel count")
        else:  # [out, kh, kw, in]
            sw, sh, act = op.option(1, N.Int32Flags), op.option(2, N.Int32Flags), op.option(3, N.Int8Flags)
            dw, dh = op.option(4, N.Int32Flags, 1), op.option(5, N.Int32Flags, 1)
            kernel = weights.transpose(0, 3, 1, 2)
            group = 1
        kh, kw = kernel.shape[2], kernel.shape[3]
        ins = [self.value(x), self.init(kernel)]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            ins.append(self.init(self.const(op.inputs[2]).astype(np.float32), "b"))
        y = self.node("Conv", ins, "conv", kernel_shape=[kh, kw], strides=[sh, sw], dilations=[dh, dw],
                      group=group, pads=self.pads(op, xs, kh, kw, sh, sw, dh, dw))
        self.emit(op.outputs[0], self.activation(y, act), True)

    def pool(self, op, kind):
        x = op.inputs[0]
        sw, sh = op.option(1, N.Int32Flags), op.option(2, N.Int32Flags)
        fw, fh = op.option(3, N.Int32Flags), op.option(4, N.Int32Flags)
        act = op.option(5, N.Int8Flags)
        pads = self.pads(op, self.shape[x], fh, fw, sh, sw)
        y = self.node(kind, [self.value(x)], "pool", kernel_shape=[fh, fw], strides=[sh, sw], pads=pads)
        self.emit(op.outputs[0], self.activation(y, act), True)

    def binary(self, op, kind):
        a, b = op.inputs
        y = self.node(kind, [self.operand(a, b), self.operand(b, a)], kind.lower())
        act = op.option(0, N.Int8Flags)
        self.emit(op.outputs[0], self.activation(y, act), a in self.nchw or b in self.nchw)

    def unary(self, op, kind):
        x = op.inputs[0]
        self.emit(op.outputs[0], self.node(kind, [self.value(x)], kind.lower()), x in self.nchw)

    def prelu(self, op):
        x, alpha = op.inputs
        slope = self.const(alpha).astype(np.float32)
        if x in self.nchw:
            slope = slope.reshape(-1, 1, 1) if slope.size > 1 else slope.reshape([1])
        y = self.node("PRelu", [self.value(x), self.init(slope, "slope")], "prelu")
        self.emit(op.outputs[0], y, x in self.nchw)

    def pad(self, op):
        x, p = op.inputs[0], op.inputs[1]
        paddings = self.const(p).astype(np.int64).reshape(-1, 2)
        if x in self.nchw:
            paddings = paddings[NHWC_TO_NCHW]
        if len(op.inputs) > 2 and op.inputs[2] >= 0 and np.any(self.const(op.inputs[2]) != 0):
            raise SystemExit("padding with a value other than 0 is not handled")
        pads = np.concatenate([paddings[:, 0], paddings[:, 1]]).astype(np.int64)
        y = self.node("Pad", [self.value(x), self.init(pads, "pads")], "pad", mode="constant")
        self.emit(op.outputs[0], y, x in self.nchw)

    def reshape(self, op):
        x = op.inputs[0]
        target = list(self.shape[op.outputs[0]])
        if not target:
            target = [int(v) for v in self.const(op.inputs[1])]
        name = self.value(x)
        if x in self.nchw:
            name = self.node("Transpose", [name], "tohwc", perm=NCHW_TO_NHWC)
        y = self.node("Reshape", [name, self.init(np.array(target, dtype=np.int64), "shape")], "reshape")
        if len(target) == 4:
            y = self.node("Transpose", [y], "tochw", perm=NHWC_TO_NCHW)
        self.emit(op.outputs[0], y, len(target) == 4)

    def concat(self, op):
        axis = op.option(0, N.Int32Flags)
        act = op.option(1, N.Int8Flags)
        rank = len(self.shape[op.outputs[0]])
        if axis < 0:
            axis += rank
        nchw = op.inputs[0] in self.nchw
        if nchw:
            axis = [0, 2, 3, 1][axis]
        y = self.node("Concat", [self.value(i) for i in op.inputs], "concat", axis=axis)
        self.emit(op.outputs[0], self.activation(y, act), nchw)

    def resize(self, op):
        x = op.inputs[0]
        size = [int(v) for v in self.const(op.inputs[1])]
        align, half = op.option(2, N.BoolFlags, False), op.option(3, N.BoolFlags, False)
        mode = "align_corners" if align else "half_pixel" if half else "asymmetric"
        n, c = self.shape[x][0], self.shape[x][3]
        roi = self.init(np.zeros(0, dtype=np.float32), "roi")
        scales = self.init(np.zeros(0, dtype=np.float32), "scales")
        sizes = self.init(np.array([n, c] + size, dtype=np.int64), "sizes")
        y = self.node("Resize", [self.value(x), roi, scales, sizes], "resize", mode="linear",
                      coordinate_transformation_mode=mode)
        self.emit(op.outputs[0], y, True)

    def dequantize(self, op):
        x = op.inputs[0]
        self.consts[op.outputs[0]] = self.const(x).astype(np.float32)

    def fully_connected(self, op):
        x, w = op.inputs[0], op.inputs[1]
        name = self.value(x)
        if x in self.nchw:
            name = self.node("Transpose", [name], "tohwc", perm=NCHW_TO_NHWC)
        rows = int(np.prod(self.shape[x])) // self.const(w).shape[1]
        name = self.node("Reshape", [name, self.init(np.array([rows, -1], dtype=np.int64), "shape")], "flat")
        ins = [name, self.init(self.const(w).astype(np.float32))]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            ins.append(self.init(self.const(op.inputs[2]).astype(np.float32), "b"))
        y = self.node("Gemm", ins, "gemm", transB=1)
        self.emit(op.outputs[0], self.activation(y, op.option(0, N.Int8Flags)), False)

    def convert(self):
        graph_inputs = []
        for i in self.inputs:
            t = self.tensors[i]
            if len(t.shape) == 4:
                shape = [t.shape[k] for k in NHWC_TO_NCHW]
                graph_inputs.append(helper.make_tensor_value_info("input", TensorProto.FLOAT, shape))
                self.emit(i, "input", True)
            else:
                graph_inputs.append(helper.make_tensor_value_info(t.name, TensorProto.FLOAT, t.shape))
                self.emit(i, t.name, False)
        handlers = {
            "CONV_2D": lambda op: self.conv(op, False),
            "DEPTHWISE_CONV_2D": lambda op: self.conv(op, True),
            "MAX_POOL_2D": lambda op: self.pool(op, "MaxPool"),
            "AVERAGE_POOL_2D": lambda op: self.pool(op, "AveragePool"),
            "ADD": lambda op: self.binary(op, "Add"),
            "MUL": lambda op: self.binary(op, "Mul"),
            "SUB": lambda op: self.binary(op, "Sub"),
            "RELU": lambda op: self.unary(op, "Relu"),
            "RELU6": lambda op: self.emit(op.outputs[0], self.clip(self.value(op.inputs[0]), 0.0, 6.0),
                                          op.inputs[0] in self.nchw),
            "LOGISTIC": lambda op: self.unary(op, "Sigmoid"),
            "TANH": lambda op: self.unary(op, "Tanh"),
            "PRELU": self.prelu,
            "PAD": self.pad,
            "PADV2": self.pad,
            "RESHAPE": self.reshape,
            "CONCATENATION": self.concat,
            "RESIZE_BILINEAR": self.resize,
            "DEQUANTIZE": self.dequantize,
            "FULLY_CONNECTED": self.fully_connected,
        }
        for op in self.operators:
            if op.name not in handlers:
                raise SystemExit(f"operator {op.name} is not handled")
            handlers[op.name](op)
        graph_outputs = []
        for i in self.outputs:
            if self.keep and self.tensors[i].name not in self.keep:
                continue
            t = self.tensors[i]
            name = self.value(i)
            if i in self.nchw:
                name = self.node("Transpose", [name], "tohwc", perm=NCHW_TO_NHWC)
            self.nodes.append(helper.make_node("Identity", [name], [t.name], name=t.name + "_out"))
            graph_outputs.append(helper.make_tensor_value_info(t.name, TensorProto.FLOAT, t.shape))
        # Only what the kept outputs need: a model's other heads would still be computed by OpenCV.
        needed = {v.name for v in graph_outputs}
        nodes = []
        for n in reversed(self.nodes):
            if any(o in needed for o in n.output):
                nodes.append(n)
                needed.update(n.input)
        nodes.reverse()
        inits = [t for t in self.inits if t.name in needed]
        graph = helper.make_graph(nodes, "model", graph_inputs, graph_outputs, inits)
        model = helper.make_model(graph, producer_name="morvane-face-models",
                                  opset_imports=[helper.make_opsetid("", 11)])
        model.ir_version = 6
        onnx.checker.check_model(model)
        return model


def main(argv):
    if len(argv) == 3 and argv[1] == "--ops":
        tensors, inputs, outputs, operators = read_model(argv[2])
        for i in inputs:
            print("input ", tensors[i].name, tensors[i].shape, tensors[i].dtype.__name__)
        for i in outputs:
            print("output", tensors[i].name, tensors[i].shape)
        counts = {}
        for op in operators:
            counts[op.name] = counts.get(op.name, 0) + 1
        for name, n in sorted(counts.items()):
            print(f"{n:5d} {name}")
        return 0
    args = argv[1:]
    keep, sizes = [], None
    while len(args) > 2 and args[-2] in ("--keep", "--outputs-sized"):
        if args[-2] == "--keep":
            keep = args[-1].split(",")
        else:
            sizes = [int(v) for v in args[-1].split(",")]
        args = args[:-2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source = find_packed(args[0], sizes) if sizes else read_model(args[0])
    onnx.save(Converter(*source, keep=keep).convert(), args[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
