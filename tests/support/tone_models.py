#!/usr/bin/python3
"""Writes tiny ONNX models that the real sherpa-onnx library loads and runs: they hear tones, not speech.

  tone_models.py FOLDER        (needs Debian's python3-onnx)

streaming/ and offline/  transducers: a tone of WORDS is recognised as its token, once, when it begins
"""
import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WORDS = {"你": 400, "好": 800, "我们": 1400, "开始": 2200, "。": 3400}  # Hz
BANDS, VOCABULARY = 80, len(WORDS) + 1
FLOAT, INT64 = TensorProto.FLOAT, TensorProto.INT64
node = helper.make_node


def save(path, nodes, inputs, outputs, constants, **metadata):
    def values(rows):
        return [helper.make_tensor_value_info(*row) for row in rows]

    tensors = [numpy_helper.from_array(np.asarray(v), k) for k, v in constants.items()]
    graph = helper.make_graph(nodes, path.stem, values(inputs), values(outputs), tensors)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], ir_version=7)
    helper.set_model_props(model, {k: str(v) for k, v in metadata.items()})
    path.parent.mkdir(parents=True, exist_ok=True)
    onnx.save(model, str(path))


def band(hz):
    low, high, at = (np.log1p(f / 700) for f in (20, 7600, hz))
    return round((at - low) / (high - low) * (BANDS + 1)) - 1


def transducer(folder, streaming):
    # A token's score is the log energy of its band, averaged over 4 frames (40 ms); blank's is fixed.
    weights = np.zeros((VOCABULARY, BANDS, 4), np.float32)
    for token, hz in enumerate(WORDS.values(), 1):
        weights[token, band(hz)] = 0.25
    nodes = [node("Transpose", ["x"], ["bands"], perm=[0, 2, 1]),
             node("Conv", ["bands", "weights"], ["scores"], strides=[4]),
             node("Transpose", ["scores"], ["out"], perm=[0, 2, 1])]
    inputs, outputs = [("x", FLOAT, ["N", "T", BANDS])], [("out", FLOAT, ["N", "U", VOCABULARY])]
    constants = {"weights": weights}
    if streaming:
        for state in "hc":
            nodes.append(node("Identity", [state], ["next_" + state]))
            inputs.append((state, FLOAT, [1, "N", 1]))
            outputs.append(("next_" + state, FLOAT, [1, "N", 1]))
        metadata = dict(model_type="lstm", num_encoder_layers=1, T=16, decode_chunk_len=16, rnn_hidden_size=1, d_model=1)
    else:
        nodes.append(node("Div", ["length", "four"], ["out_length"]))
        inputs.append(("length", INT64, ["N"]))
        outputs.append(("out_length", INT64, ["N"]))
        constants["four"] = np.int64(4)
        metadata = dict(model_type="zipformer2")
    save(folder / "encoder.int8.onnx", nodes, inputs, outputs, constants, **metadata)

    # The token just heard is held down, so that a lasting tone is one token.
    held = -100 * np.diag([0] + [1] * len(WORDS)).astype(np.float32)
    scores = (FLOAT, ["N", VOCABULARY])
    save(folder / "decoder.onnx",
         [node("Gather", ["y", "last"], ["token"], axis=1), node("Gather", ["held", "token"], ["out"])],
         [("y", INT64, ["N", 2])], [("out", *scores)], {"last": np.int64(1), "held": held},
         vocab_size=VOCABULARY, context_size=2)
    save(folder / "joiner.int8.onnx", [node("Add", ["heard", "context"], ["out"])],
         [("heard", *scores), ("context", *scores)], [("out", *scores)], {})
    (folder / "tokens.txt").write_text("".join(f"{t} {i}\n" for i, t in enumerate(["<blk>", *WORDS])), "utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = Path(sys.argv[1])
    transducer(root / "streaming", streaming=True)
    transducer(root / "offline", streaming=False)
